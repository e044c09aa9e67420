# Fuzz targets run outside libFuzzer on inputs that end at a page boundary, so
# that a target reading past its input fails every time, not by chance.
function(zor_fuzz_edge name src)
  add_executable(${name} ${ZOR_TEST_DIR}/edge_main.cpp ${src})
  target_compile_options(${name} PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
# A format without a zero byte (the whole input is the format, the text is
# empty), the empty input, a format with text behind its zero byte, and a
# zero width over text it cannot match ("%0d" on "abc": 0, not -1).
zor_fuzz_edge(fuzz_edge_u16scan ${PROJECT_SOURCE_DIR}/fuzz/u16_scan_fuzz.cpp zoru16)
add_test(NAME fuzz_edge_u16scan COMMAND fuzz_edge_u16scan
  "JWklODg4ODg4ODg4ODg4ODg4ODj//37+nFCtcG44ODg=" "" "JXMlZABhYmMgMTI=" "JTBkAGFiYw==")
# A one-byte input leaves the stream readers nothing to read.
zor_fuzz_edge(fuzz_edge_u16stdio ${PROJECT_SOURCE_DIR}/fuzz/u16_stdio_fuzz.cpp zoru16)
add_test(NAME fuzz_edge_u16stdio COMMAND fuzz_edge_u16stdio "BQ==" "" "BWFiYwoxMiAzNA==")

# Code-page library table readers: TCPDB.DAT lines, settings rows, default
# country rows and Unicode map rows entered into a started table image.
zor_fuzzer(fuzz_rscp_tables ${CMAKE_CURRENT_SOURCE_DIR}/rscp_tables_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_tables PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

# Code-page library locale dump reader: TCP0C.DAT text with its filters, and
# the partner-side language/code-page list walks.
zor_fuzzer(fuzz_rscp_tcp0c ${CMAKE_CURRENT_SOURCE_DIR}/rscp_tcp0c_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_tcp0c PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

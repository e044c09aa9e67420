# UTF-8 names from archives into the process code page, in place, any buffer size.
zor_fuzzer(fuzz_rscp_utf8 ${CMAKE_CURRENT_SOURCE_DIR}/rscp_utf8_fuzz.cpp zorrscp)

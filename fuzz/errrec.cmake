zor_fuzzer(fuzz_errrec ${CMAKE_CURRENT_SOURCE_DIR}/errrec_fuzz.cpp zorkrn)

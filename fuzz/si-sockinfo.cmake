zor_fuzzer(fuzz_si_sockinfo ${CMAKE_CURRENT_SOURCE_DIR}/si_sockinfo_fuzz.cpp zorsi)

zor_fuzzer(fuzz_ni_acl ${CMAKE_CURRENT_SOURCE_DIR}/ni_acl_fuzz.cpp zorni zorsi)

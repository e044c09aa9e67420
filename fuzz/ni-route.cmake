zor_fuzzer(fuzz_ni_route ${CMAKE_CURRENT_SOURCE_DIR}/ni_route_fuzz.cpp zorni zorsi)

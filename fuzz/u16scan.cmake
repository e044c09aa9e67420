# The UTF-16 scanf engine over arbitrary formats and input, from a string and
# from a UTF-8 stream.
zor_fuzzer(fuzz_u16scan ${CMAKE_CURRENT_SOURCE_DIR}/u16_scan_fuzz.cpp zoru16)

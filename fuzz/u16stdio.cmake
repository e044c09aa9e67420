# The UTF-16 stream readers and the number conversions over arbitrary bytes.
zor_fuzzer(fuzz_u16stdio ${CMAKE_CURRENT_SOURCE_DIR}/u16_stdio_fuzz.cpp zoru16)

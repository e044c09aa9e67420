# UTF-8/UTF-16 converters in both directions over random splits and sizes.
zor_fuzzer(fuzz_u16utf8 ${CMAKE_CURRENT_SOURCE_DIR}/u16_utf8_fuzz.cpp zoru16)

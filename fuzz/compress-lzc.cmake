# LZC decoder (plain and segment-CRC streams) with any split of input and output.
zor_fuzzer(fuzz_compress_lzc ${CMAKE_CURRENT_SOURCE_DIR}/compress_lzc_fuzz.cpp zorcs)

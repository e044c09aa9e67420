# LZH decoder on any stream body with any split of input and output.
zor_fuzzer(fuzz_compress_lzh ${CMAKE_CURRENT_SOURCE_DIR}/compress_lzh_fuzz.cpp zorcs)
# LZH compressor and decoder round trip with small output areas, every level.
zor_fuzzer(fuzz_compress_lzh_rt ${CMAKE_CURRENT_SOURCE_DIR}/compress_lzh_rt_fuzz.cpp zorcs)

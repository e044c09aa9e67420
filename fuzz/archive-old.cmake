# Old-format reader: directory lines, stream data, K inversion, checksums.
zor_fuzzer(fuzz_archive_old ${CMAKE_CURRENT_SOURCE_DIR}/archive_old_fuzz.cpp zorarch)

# Archive reader (test mode): header, records, names, block chains, checksums.
zor_fuzzer(fuzz_archive ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cpp zorarch)

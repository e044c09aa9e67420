# Entry walk of an append without a lock over the archive it found.
zor_fuzzer(fuzz_archive_append_check ${CMAKE_CURRENT_SOURCE_DIR}/archive_append_check_fuzz.cpp zorarch)

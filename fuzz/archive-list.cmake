# List command over archive records and data-block chains.
zor_fuzzer(fuzz_archive_list ${CMAKE_CURRENT_SOURCE_DIR}/archive_list_fuzz.cpp zorarch)

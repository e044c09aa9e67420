# Archive tool command line: words, list and rename files, archive-name lists, wildcards.
zor_fuzzer(fuzz_archive_cli ${CMAKE_CURRENT_SOURCE_DIR}/archive_cli_fuzz.cpp zorarch)

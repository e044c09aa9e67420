# The reader of name=value settings files.
zor_fuzzer(fuzz_settings ${CMAKE_CURRENT_SOURCE_DIR}/settings_fuzz.cpp zorsec)

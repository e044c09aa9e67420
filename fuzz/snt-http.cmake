# The time-stamp client's HTTP reply reader and URL splitting over
# untrusted bytes.
zor_fuzzer(fuzz_snt_http ${CMAKE_CURRENT_SOURCE_DIR}/snt_http_fuzz.cpp zorsnt)
target_include_directories(fuzz_snt_http PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt ${PROJECT_SOURCE_DIR}/src/ni)

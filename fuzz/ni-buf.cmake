zor_fuzzer(fuzz_ni_buf ${CMAKE_CURRENT_SOURCE_DIR}/ni_buf_fuzz.cpp zorni zorsi)
target_link_options(fuzz_ni_buf PRIVATE -Wl,--wrap=getaddrinfo -Wl,--wrap=getnameinfo)

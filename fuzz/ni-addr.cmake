zor_fuzzer(fuzz_ni_addr ${CMAKE_CURRENT_SOURCE_DIR}/ni_addr_fuzz.cpp zorni zorsi)
target_link_options(fuzz_ni_addr PRIVATE -Wl,--wrap=getaddrinfo -Wl,--wrap=getnameinfo)

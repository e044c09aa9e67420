zor_fuzzer(fuzz_ni_frame ${CMAKE_CURRENT_SOURCE_DIR}/ni_frame_fuzz.cpp zorni zorsi)
target_link_options(fuzz_ni_frame PRIVATE -Wl,--wrap=getaddrinfo -Wl,--wrap=getnameinfo)

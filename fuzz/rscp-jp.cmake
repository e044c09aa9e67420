# Japanese multibyte helpers over random bytes and output room.
zor_fuzzer(fuzz_rscp_jp ${CMAKE_CURRENT_SOURCE_DIR}/rscp_jp_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_jp PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

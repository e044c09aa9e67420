# Direct conversion between multibyte pages over random input and room.
zor_fuzzer(fuzz_rscp_fam ${CMAKE_CURRENT_SOURCE_DIR}/rscp_fam_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_fam PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

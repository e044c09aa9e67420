# F1 classifier over random code-page texts, options and stopped pairs.
zor_fuzzer(fuzz_rscp_jpf1 ${CMAKE_CURRENT_SOURCE_DIR}/rscp_jpf1_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_jpf1 PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

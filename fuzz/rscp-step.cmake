# Table-driven character step over random pages, policies and room, and the
# rewrite of input tables into direct output.
zor_fuzzer(fuzz_rscp_step ${CMAKE_CURRENT_SOURCE_DIR}/rscp_step_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_step PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

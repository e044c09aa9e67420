# Profile files and reference expansion of the parameter store.
zor_fuzzer(fuzz_param ${CMAKE_CURRENT_SOURCE_DIR}/param_fuzz.cpp zorkrn)
target_include_directories(fuzz_param PRIVATE ${PROJECT_SOURCE_DIR}/src/flat)

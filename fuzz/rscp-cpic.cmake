# CPIC conversions of random wire texts between EBCDIC, local pages and UTF-16.
zor_fuzzer(fuzz_rscp_cpic ${CMAKE_CURRENT_SOURCE_DIR}/rscp_cpic_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_cpic PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

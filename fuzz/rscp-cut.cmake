# The partial-character cut over random text in the multibyte, ISO-2022 and
# Unicode pages, next to the reader of those pages.
zor_fuzzer(fuzz_rscp_cut ${CMAKE_CURRENT_SOURCE_DIR}/rscp_cut_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_cut PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

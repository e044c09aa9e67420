# Multibyte and ISO-2022 decoders of the conversion routine over random
# pages, policies and input splits.
zor_fuzzer(fuzz_rscp_mb ${CMAKE_CURRENT_SOURCE_DIR}/rscp_mb_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_mb PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

# Conversion routine and UTF converters over random pages, policies and windows.
zor_fuzzer(fuzz_rscp_conv ${CMAKE_CURRENT_SOURCE_DIR}/rscp_conv_fuzz.cpp zorrscp)
target_include_directories(fuzz_rscp_conv PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

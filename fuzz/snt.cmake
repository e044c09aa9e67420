# Manifest parser, comparison, external manifest files and the text
# decoders of the hash module over untrusted bytes.
zor_fuzzer(fuzz_snt_manifest ${CMAKE_CURRENT_SOURCE_DIR}/snt_manifest_fuzz.cpp zorsnt)
target_include_directories(fuzz_snt_manifest PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)

# The SSL layer's readers of untrusted texts (ALPN lists, target names,
# host lists) and the crypto library's PSE and certificate-name reading.
zor_fuzzer(fuzz_ssl_alpn ${CMAKE_CURRENT_SOURCE_DIR}/ssl_alpn_fuzz.cpp zorsec)
target_include_directories(fuzz_ssl_alpn PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/flat)
zor_fuzzer(fuzz_ssl_pse ${CMAKE_CURRENT_SOURCE_DIR}/ssl_pse_fuzz.cpp ${CMAKE_DL_LIBS})
target_include_directories(fuzz_ssl_pse PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_compile_definitions(fuzz_ssl_pse PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
add_dependencies(fuzz_ssl_pse zorcrypto)

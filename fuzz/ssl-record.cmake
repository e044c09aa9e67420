# The SSL adapter's TLS record reader: client and server sessions reading
# untrusted bytes from a socket pair, the record header check and the
# ClientHello's server name.
zor_fuzzer(fuzz_ssl_record ${CMAKE_CURRENT_SOURCE_DIR}/ssl_record_fuzz.cpp zorsec zorsi zorni ${CMAKE_DL_LIBS})
target_include_directories(fuzz_ssl_record PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/si ${PROJECT_SOURCE_DIR}/src/ni ${PROJECT_SOURCE_DIR}/src/dl)
target_compile_definitions(fuzz_ssl_record PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
add_dependencies(fuzz_ssl_record zorcrypto)

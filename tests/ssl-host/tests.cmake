# Target host-name matching and host lists of the SSL layer, on
# certificates read by the crypto library, against openssl x509 -checkhost.
zor_gtest(ssl_host_test SOURCES ${ZOR_TEST_DIR}/ssl_host_test.cpp LIBS zorsec ${CMAKE_DL_LIBS})
target_include_directories(ssl_host_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace)
add_dependencies(ssl_host_test zorcrypto)
target_compile_definitions(ssl_host_test PRIVATE ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")

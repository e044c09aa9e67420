# The crypto library's TLS calls alone, against openssl s_server/s_client
# and gnutls-serv on loopback, with a test PKI from mktlspki.sh.
add_executable(zortls ${ZOR_TEST_DIR}/zortls.cpp)
target_compile_options(zortls PRIVATE ${ZOR_WARNINGS})
target_include_directories(zortls PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_link_libraries(zortls PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(zortls PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:zorcrypto>")
target_link_options(zortls PRIVATE -Wl,--disable-new-dtags)
add_dependencies(zortls zorcrypto)
zor_pytest(ssl_lib_peers ${ZOR_TEST_DIR}/test_tls_peers.py)
set_property(TEST ssl_lib_peers APPEND PROPERTY ENVIRONMENT
  "ZOR_TLSTOOL=$<TARGET_FILE:zortls>" "ZOR_CRYPTO_LIB=$<TARGET_FILE:zorcrypto>")
find_package(OpenSSL 3 REQUIRED)
zor_gtest(ssl_lib_test SOURCES ${ZOR_TEST_DIR}/ssl_lib_test.cpp LIBS OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS})
target_include_directories(ssl_lib_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
add_dependencies(ssl_lib_test zorcrypto)
target_compile_definitions(ssl_lib_test PRIVATE ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")

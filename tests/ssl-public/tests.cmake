# The SSL layer's public calls: argument, handle and state checks against
# the real adapter (gtest), and TLS sessions over network-interface handles
# against openssl s_server / s_client and Python ssl peers on loopback.
zor_gtest(ssl_public_test SOURCES ${ZOR_TEST_DIR}/ssl_public_test.cpp LIBS zorsec zorni zorsi)
target_include_directories(ssl_public_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
add_dependencies(ssl_public_test zorcrypto)
target_compile_definitions(ssl_public_test PRIVATE ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")

add_executable(sslpub ${ZOR_TEST_DIR}/sslpub.cpp)
target_compile_options(sslpub PRIVATE ${ZOR_WARNINGS})
target_include_directories(sslpub PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_link_libraries(sslpub PRIVATE zorsec zorni zorsi)
add_dependencies(sslpub zorcrypto)
zor_pytest(ssl_public_peers ${ZOR_TEST_DIR}/test_public_peers.py)
set_property(TEST ssl_public_peers APPEND PROPERTY ENVIRONMENT
  "ZOR_SSLPUB=$<TARGET_FILE:sslpub>" "ZOR_CRYPTO_LIB=$<TARGET_FILE:zorcrypto>")
set_tests_properties(ssl_public_peers PROPERTIES TIMEOUT 300)
# Signing against https authorities the client must not trust (the test file
# sits beside the other signing tests, whose helpers it uses).
zor_pytest(sign_https_trust ${PROJECT_SOURCE_DIR}/tests/sign/test_sign_https_trust.py)
set_tests_properties(sign_https_trust PROPERTIES TIMEOUT 600)

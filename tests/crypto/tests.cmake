# The crypto library through the SSF layer, checked against the openssl
# command line on a test PKI built by tests/pki/mkpki.sh.
find_package(OpenSSL 3 REQUIRED)
add_executable(ssftool ${ZOR_TEST_DIR}/ssftool.cpp)
target_compile_options(ssftool PRIVATE ${ZOR_WARNINGS})
target_link_libraries(ssftool PRIVATE zorsec OpenSSL::SSL OpenSSL::Crypto)
# The library is found by its default name through the run path.
set_target_properties(ssftool PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:zorcrypto>")
# DT_RPATH: also searched when a sanitizer runtime makes the dlopen call.
target_link_options(ssftool PRIVATE -Wl,--disable-new-dtags)
add_dependencies(ssftool zorcrypto)
zor_pytest(crypto_peers ${ZOR_TEST_DIR}/test_crypto_peers.py SHARDS 4)
set_property(TEST ${crypto_peers_TESTS} APPEND PROPERTY ENVIRONMENT
  "ZOR_SSFTOOL=$<TARGET_FILE:ssftool>" "ZOR_CRYPTO_LIB=$<TARGET_FILE:zorcrypto>")
# Signing and verifying 2 GiB and more hashes several GiB.
set_tests_properties(${crypto_peers_TESTS} PROPERTIES TIMEOUT 1500)

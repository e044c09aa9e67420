# The SSL adapter driven directly against openssl s_server / s_client and
# Python ssl peers on loopback (secutool), and its record, name and start-up
# functions on their own (ssl_adapter_test).
add_executable(secutool ${ZOR_TEST_DIR}/secutool.cpp)
target_compile_options(secutool PRIVATE ${ZOR_WARNINGS})
target_include_directories(secutool PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/si ${PROJECT_SOURCE_DIR}/src/ni ${PROJECT_SOURCE_DIR}/src/dl)
target_link_libraries(secutool PRIVATE zorsec zorsi zorni ${CMAKE_DL_LIBS})
add_dependencies(secutool zorcrypto)
zor_pytest(ssl_adapter_peers ${ZOR_TEST_DIR}/test_adapter_peers.py)
set_property(TEST ssl_adapter_peers APPEND PROPERTY ENVIRONMENT
  "ZOR_SECUTOOL=$<TARGET_FILE:secutool>" "ZOR_CRYPTO_LIB=$<TARGET_FILE:zorcrypto>")
zor_gtest(ssl_adapter_test SOURCES ${ZOR_TEST_DIR}/ssl_adapter_test.cpp LIBS zorsec zorsi zorni ${CMAKE_DL_LIBS})
target_include_directories(ssl_adapter_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/si ${PROJECT_SOURCE_DIR}/src/ni ${PROJECT_SOURCE_DIR}/src/dl)
add_dependencies(ssl_adapter_test zorcrypto)
target_compile_definitions(ssl_adapter_test PRIVATE ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
# The crypto library built once more without the optional names, for the
# adapter's start-up against such a library.
find_package(OpenSSL 3 REQUIRED)
get_target_property(ZOR_CRYPTO_SOURCES zorcrypto SOURCES)
get_target_property(ZOR_CRYPTO_DIR zorcrypto SOURCE_DIR)
list(TRANSFORM ZOR_CRYPTO_SOURCES PREPEND ${ZOR_CRYPTO_DIR}/)
add_library(zorcrypto_required SHARED ${ZOR_CRYPTO_SOURCES})
set_target_properties(zorcrypto_required PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${ZOR_TEST_DIR}/zorcrypto-required.map)
target_include_directories(zorcrypto_required PRIVATE ${ZOR_CRYPTO_DIR} ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_compile_options(zorcrypto_required PRIVATE ${ZOR_WARNINGS})
# As the library itself: OpenSSL allocates through its functions for the
# rest of the process, so it stays loaded.
target_link_options(zorcrypto_required PRIVATE -Wl,--version-script=${ZOR_TEST_DIR}/zorcrypto-required.map
  -Wl,-z,nodelete)
target_link_libraries(zorcrypto_required PRIVATE OpenSSL::SSL OpenSSL::Crypto)
add_dependencies(ssl_adapter_test zorcrypto_required)
target_compile_definitions(ssl_adapter_test PRIVATE ZORCRYPTO_REQUIRED_LIB="$<TARGET_FILE:zorcrypto_required>")
add_dependencies(secutool zorcrypto_required)
set_property(TEST ssl_adapter_peers APPEND PROPERTY ENVIRONMENT
  "ZOR_CRYPTO_REQUIRED_LIB=$<TARGET_FILE:zorcrypto_required>")
# The public calls against openssl s_server with one allocation failing in
# each round: success or memory only (the test replaces the allocator).
zor_gtest(ssl_alloc_test SOURCES ${ZOR_TEST_DIR}/ssl_alloc_test.cpp LIBS zorsec zorsi zorni ${CMAKE_DL_LIBS})
target_include_directories(ssl_alloc_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/si ${PROJECT_SOURCE_DIR}/src/ni ${PROJECT_SOURCE_DIR}/src/dl)
add_dependencies(ssl_alloc_test zorcrypto)
target_compile_definitions(ssl_alloc_test PRIVATE ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
# Every exported TLS function of the crypto library takes the allocation
# watch first (tools/check-tls-watch.sh), and the check finds one that does not.
add_test(NAME ssl_tls_watch_check COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-tls-watch.sh ${PROJECT_SOURCE_DIR})
add_test(NAME ssl_tls_watch_check_finds
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/check-tls-watch.sh ${PROJECT_SOURCE_DIR}
                 ${ZOR_TEST_DIR}/watch_missing.cpp.txt)
set_tests_properties(ssl_tls_watch_check_finds PROPERTIES
  PASS_REGULAR_EXPRESSION "watch_missing.cpp.txt:10: SSL_not_taken does not take the watch first"
  FAIL_REGULAR_EXPRESSION "SSL_taken does not")

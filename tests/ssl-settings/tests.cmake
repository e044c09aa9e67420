# SSL layer settings: profile values, file names, ALPN lists.
zor_gtest(ssl_settings_test SOURCES ${ZOR_TEST_DIR}/ssl_settings_test.cpp LIBS zorsec)
target_include_directories(ssl_settings_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/flat)
zor_gtest(ssl_cache_settings_test SOURCES ${ZOR_TEST_DIR}/ssl_cache_settings_test.cpp LIBS zorsec)
target_include_directories(ssl_cache_settings_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl
  ${PROJECT_SOURCE_DIR}/src/trace ${PROJECT_SOURCE_DIR}/src/flat)
# Start-up settings of the SSL adapter: cipher suites, SNI, block mode.
zor_gtest(ssl_adapter_settings_test SOURCES ${ZOR_TEST_DIR}/ssl_adapter_settings_test.cpp LIBS zorsec zorsi zorni
  ${CMAKE_DL_LIBS})
target_include_directories(ssl_adapter_settings_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl
  ${PROJECT_SOURCE_DIR}/src/trace ${PROJECT_SOURCE_DIR}/src/flat ${PROJECT_SOURCE_DIR}/src/si
  ${PROJECT_SOURCE_DIR}/src/ni ${PROJECT_SOURCE_DIR}/src/dl)

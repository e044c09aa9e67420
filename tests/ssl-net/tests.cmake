# Socket I/O of the SSL layer on real socket pairs and network-interface handles.
zor_gtest(ssl_net_test SOURCES ${ZOR_TEST_DIR}/ssl_net_test.cpp LIBS zorsec zorsi zorni)
target_include_directories(ssl_net_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace
  ${PROJECT_SOURCE_DIR}/src/si ${PROJECT_SOURCE_DIR}/src/ni)

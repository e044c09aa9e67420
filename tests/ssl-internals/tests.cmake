# SSL layer internals: names, result codes, copies, address texts, exit
# trace and session error text, dumps.
zor_gtest(ssl_internals_test SOURCES ${ZOR_TEST_DIR}/ssl_internals_test.cpp LIBS zorsec)
target_include_directories(ssl_internals_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace)

# Hash and encoding module: published vectors and edge cases (GoogleTest),
# and a differential run against Python's hashlib/zlib and the openssl CLI.
zor_gtest(hash_test SOURCES ${ZOR_TEST_DIR}/ha_test.cpp LIBS zorsnt)
target_include_directories(hash_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
add_executable(ha_tool ${ZOR_TEST_DIR}/ha_tool.cpp)
target_compile_options(ha_tool PRIVATE ${ZOR_WARNINGS})
target_include_directories(ha_tool PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
target_link_libraries(ha_tool PRIVATE zorsnt)
zor_pytest(hash_peers ${ZOR_TEST_DIR}/test_ha_peers.py)
set_tests_properties(hash_peers PROPERTIES TIMEOUT 600)

# Cs compression library: interface, handles and the LZH method, with zlib as peer.
find_package(ZLIB REQUIRED)
zor_gtest(compress_lzh_test SOURCES ${ZOR_TEST_DIR}/cs_test.cpp LIBS zorcs ZLIB::ZLIB)
# Runs zcs some 600 times and takes minutes under the sanitizers on a busy
# machine: it has no timeout of its own, the test preset's applies.
zor_pytest(compress_lzh_peers ${ZOR_TEST_DIR}/test_lzh.py)
zor_gtest(compress_crc_test SOURCES ${ZOR_TEST_DIR}/crc_test.cpp LIBS zorcs ZLIB::ZLIB)
target_include_directories(compress_crc_test PRIVATE ${PROJECT_SOURCE_DIR}/src/compress)
zor_gtest(compress_lzh_table_test SOURCES ${ZOR_TEST_DIR}/lzh_table_test.cpp LIBS zorcs)
target_include_directories(compress_lzh_table_test PRIVATE ${PROJECT_SOURCE_DIR}/src/compress)
zor_gtest(compress_lzh_loop_test SOURCES ${ZOR_TEST_DIR}/lzh_loop_test.cpp LIBS zorcs)
target_include_directories(compress_lzh_loop_test PRIVATE ${PROJECT_SOURCE_DIR}/src/compress)
zor_gtest(compress_lzh_tree_test SOURCES ${ZOR_TEST_DIR}/lzh_tree_test.cpp LIBS zorcs)
target_include_directories(compress_lzh_tree_test PRIVATE ${PROJECT_SOURCE_DIR}/src/compress)
zor_gtest(compress_lzh_bytes_test SOURCES ${ZOR_TEST_DIR}/lzh_bytes_test.cpp LIBS zorcs)
zor_gtest(compress_allocfail_test SOURCES ${ZOR_TEST_DIR}/cs_allocfail_test.cpp LIBS zorcs)

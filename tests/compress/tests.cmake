# Cs compression library: interface, handles and the LZH method, with zlib as peer.
find_package(ZLIB REQUIRED)
zor_gtest(compress_lzh_test SOURCES ${ZOR_TEST_DIR}/cs_test.cpp LIBS zorcs ZLIB::ZLIB)
zor_pytest(compress_lzh_peers ${ZOR_TEST_DIR}/test_lzh.py)
set_tests_properties(compress_lzh_peers PROPERTIES TIMEOUT 300)
zor_gtest(compress_crc_test SOURCES ${ZOR_TEST_DIR}/crc_test.cpp LIBS zorcs ZLIB::ZLIB)
target_include_directories(compress_crc_test PRIVATE ${PROJECT_SOURCE_DIR}/src/compress)
zor_gtest(compress_lzh_table_test SOURCES ${ZOR_TEST_DIR}/lzh_table_test.cpp LIBS zorcs)
target_include_directories(compress_lzh_table_test PRIVATE ${PROJECT_SOURCE_DIR}/src/compress)

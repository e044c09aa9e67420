# LZC method, checksums and debug features of the compression library.
zor_gtest(compress_lzc_test SOURCES ${ZOR_TEST_DIR}/lzc_test.cpp LIBS zorcs)
add_executable(lzc_filetool ${ZOR_TEST_DIR}/lzc_filetool.cpp)
target_compile_options(lzc_filetool PRIVATE ${ZOR_WARNINGS})
target_link_libraries(lzc_filetool PRIVATE zorcs)
zor_pytest(compress_lzc_peers ${ZOR_TEST_DIR}/test_lzc_peers.py)

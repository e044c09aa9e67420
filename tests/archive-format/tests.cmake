zor_gtest(archive_layer_test SOURCES ${ZOR_TEST_DIR}/layer_test.cpp LIBS zorarch)
zor_pytest(archive_format_test ${ZOR_TEST_DIR}/test_format.py)

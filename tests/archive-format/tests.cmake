zor_pytest(archive_format_test ${ZOR_TEST_DIR}/test_format.py)

zor_gtest(archive_cli_test SOURCES ${ZOR_TEST_DIR}/spine_test.cpp LIBS zorarch)
zor_pytest(archive_cli_e2e ${ZOR_TEST_DIR}/test_cli.py)

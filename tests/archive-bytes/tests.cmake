# The archive writer and the compression levels keep their exact bytes:
# a generated tree and fixed inputs against fixtures recorded once.
zor_pytest(archive_bytes ${ZOR_TEST_DIR}/test_bytes.py)
set_tests_properties(archive_bytes PROPERTIES TIMEOUT 300)

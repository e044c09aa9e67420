# Extraction end to end: archives written by the independent Python writers
# (tests/archive-format/muvfmt.py, tests/archive-old/oldfixture.py) are
# extracted by the real zormuv, as root and as an unprivileged user.
zor_pytest(archive_extract_test ${ZOR_TEST_DIR}/test_extract.py)
set_property(TEST archive_extract_test APPEND PROPERTY ENVIRONMENT
  "RUNAPI_DRV=$<TARGET_FILE:runapi_drv>")

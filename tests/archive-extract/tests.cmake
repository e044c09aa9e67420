# Extraction end to end: archives written by the independent Python writers
# (tests/archive-format/muvfmt.py, tests/archive-old/oldfixture.py) are
# extracted by the real zormuv, as root and as an unprivileged user.
zor_pytest(archive_extract_test ${ZOR_TEST_DIR}/test_extract.py)
set_property(TEST archive_extract_test APPEND PROPERTY ENVIRONMENT
  "RUNAPI_DRV=$<TARGET_FILE:runapi_drv>")
# File systems unlike the local ones (no locks, vfat modes, a close that
# reports a delayed write error), preloaded into the extracting zormuv.
add_library(extract_fs_shim MODULE ${ZOR_TEST_DIR}/extract_fs_shim.c)
target_compile_options(extract_fs_shim PRIVATE ${ZOR_WARNINGS})
target_link_libraries(extract_fs_shim PRIVATE ${CMAKE_DL_LIBS})
set_property(TEST archive_extract_test APPEND PROPERTY ENVIRONMENT
  "ZOR_EXTRACT_FS_SHIM_LIB=$<TARGET_FILE:extract_fs_shim>")
# Data that can not be read, unpacked or checked (a cut archive, a pipe that
# stops, a checksum error): the file being extracted is removed.
zor_pytest(archive_extract_data_failure ${ZOR_TEST_DIR}/test_data_failure.py)
set_property(TEST archive_extract_data_failure APPEND PROPERTY ENVIRONMENT
  "RUNAPI_DRV=$<TARGET_FILE:runapi_drv>")

# Old archive format: library unit tests, and end-to-end runs over archives
# that a Python writer builds from the format (through a small driver
# program and, when present, the zormuv tool).
zor_gtest(archive_old_test SOURCES ${ZOR_TEST_DIR}/old_unit_test.cpp LIBS zorarch)
add_executable(old_archive_drv ${ZOR_TEST_DIR}/olddrv.cpp)
target_compile_options(old_archive_drv PRIVATE ${ZOR_WARNINGS})
target_link_libraries(old_archive_drv PRIVATE zorarch)
zor_pytest(archive_old_e2e ${ZOR_TEST_DIR}/test_old_archive.py)
set_property(TEST archive_old_e2e APPEND PROPERTY ENVIRONMENT
  "OLD_ARCHIVE_DRV=$<TARGET_FILE:old_archive_drv>")

zor_gtest(archive_cli_test SOURCES ${ZOR_TEST_DIR}/spine_test.cpp LIBS zorarch)
zor_pytest(archive_cli_e2e ${ZOR_TEST_DIR}/test_cli.py)
add_library(fail_alloc_at MODULE ${ZOR_TEST_DIR}/fail_alloc_at.c)
target_compile_options(fail_alloc_at PRIVATE ${ZOR_WARNINGS})
set_property(TEST archive_cli_e2e APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_ALLOC_LIB=$<TARGET_FILE:fail_alloc_at>")
# Every allocation of representative runs (create, signed create over http
# and https, extract, verify, -M, list, old-format list and extract, merge,
# zcp) fails once in turn; ZOR_OOM_SWEEP_SAMPLES raises the sample count of
# the long runs for a deep local sweep.
zor_pytest(archive_cli_oom_sweep ${ZOR_TEST_DIR}/test_oom_sweep.py SHARDS 3)
set_tests_properties(${archive_cli_oom_sweep_TESTS} PROPERTIES TIMEOUT 1200)
set_property(TEST ${archive_cli_oom_sweep_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_ALLOC_LIB=$<TARGET_FILE:fail_alloc_at>")
# Lock requests refused as by a file system without locks, and an fstat that
# fails, for the tests of the writers' lock and the archive's open path.
add_library(fail_call_at MODULE ${ZOR_TEST_DIR}/fail_call_at.c)
target_compile_options(fail_call_at PRIVATE ${ZOR_WARNINGS})
target_link_libraries(fail_call_at PRIVATE ${CMAKE_DL_LIBS})

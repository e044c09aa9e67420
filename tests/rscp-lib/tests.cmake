# Code-page library: hooks and error reports, start-up, the table image and
# its rows, image services, quality check and language keys; the built-in
# byte maps are checked against glibc iconv and Python codecs.
zor_gtest(rscp_err_test SOURCES ${ZOR_TEST_DIR}/rscp_err_test.cpp LIBS zorrscp)
target_include_directories(rscp_err_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_image_test SOURCES ${ZOR_TEST_DIR}/rscp_image_test.cpp LIBS zorrscp)
target_include_directories(rscp_image_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_f5mb_test SOURCES ${ZOR_TEST_DIR}/rscp_f5mb_test.cpp LIBS zorrscp)
target_include_directories(rscp_f5mb_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_rscp_driver(rscpf5dump)
zor_pytest(rscp_builtin_data ${ZOR_TEST_DIR}/test_builtin_data.py)
zor_pytest(rscp_tool_startup ${ZOR_TEST_DIR}/test_tool_startup.py)
zor_gtest(rscp_tables_test SOURCES ${ZOR_TEST_DIR}/rscp_tables_test.cpp LIBS zorrscp)
target_include_directories(rscp_tables_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_pua_test SOURCES ${ZOR_TEST_DIR}/rscp_pua_test.cpp LIBS zorrscp)
target_include_directories(rscp_pua_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_activate_test SOURCES ${ZOR_TEST_DIR}/rscp_activate_test.cpp LIBS zorrscp)
target_include_directories(rscp_activate_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_kinds_test SOURCES ${ZOR_TEST_DIR}/rscp_kinds_test.cpp LIBS zorrscp)
target_include_directories(rscp_kinds_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_startup_image_test SOURCES ${ZOR_TEST_DIR}/rscp_startup_image_test.cpp LIBS zorrscp)
target_include_directories(rscp_startup_image_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
# The library when operator new fails at each allocation of a call in turn
# (the replacement allocator of tests/newfail.h), each round in a child.
zor_gtest(rscp_newfail_test SOURCES ${ZOR_TEST_DIR}/rscp_newfail_test.cpp LIBS zorrscp)
target_include_directories(rscp_newfail_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
# A failed load of a code page leaves the image as before, whichever
# allocation failed (tables of the image, malloc under the load).
zor_gtest(rscp_load_rollback_test SOURCES ${ZOR_TEST_DIR}/rscp_load_rollback_test.cpp LIBS zorrscp)
target_include_directories(rscp_load_rollback_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
# Corners: the activation cache, dump and flat-file paths, look-ups after a
# start-up without memory, partner trace lines, the table builders' ranges,
# image settings, row entries before start-up and TCPDB.DAT's byte-order mark.
zor_gtest(rscp_corners_test SOURCES ${ZOR_TEST_DIR}/rscp_corners_test.cpp LIBS zorrscp)
target_include_directories(rscp_corners_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

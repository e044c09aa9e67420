# Code-page library: hooks and error reports, start-up, the table image and
# its rows, image services, quality check and language keys; the built-in
# byte maps are checked against glibc iconv and Python codecs.
zor_gtest(rscp_err_test SOURCES ${ZOR_TEST_DIR}/rscp_err_test.cpp LIBS zorrscp)
target_include_directories(rscp_err_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_image_test SOURCES ${ZOR_TEST_DIR}/rscp_image_test.cpp LIBS zorrscp)
target_include_directories(rscp_image_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

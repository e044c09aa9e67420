# Code-page library: hooks and error reports, start-up, the table image and
# its rows, image services, quality check and language keys; the built-in
# byte maps are checked against glibc iconv and Python codecs.
zor_gtest(rscp_err_test SOURCES ${ZOR_TEST_DIR}/rscp_err_test.cpp LIBS zorrscp)
target_include_directories(rscp_err_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_image_test SOURCES ${ZOR_TEST_DIR}/rscp_image_test.cpp LIBS zorrscp)
target_include_directories(rscp_image_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
add_executable(rscpf5dump ${ZOR_TEST_DIR}/rscpf5dump.cpp)
target_compile_options(rscpf5dump PRIVATE ${ZOR_WARNINGS})
target_link_libraries(rscpf5dump PRIVATE zorrscp)
target_include_directories(rscpf5dump PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
set_target_properties(rscpf5dump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/rscp-lib)
zor_pytest(rscp_builtin_data ${ZOR_TEST_DIR}/test_builtin_data.py)
zor_pytest(rscp_tool_startup ${ZOR_TEST_DIR}/test_tool_startup.py)
zor_gtest(rscp_tables_test SOURCES ${ZOR_TEST_DIR}/rscp_tables_test.cpp LIBS zorrscp)
target_include_directories(rscp_tables_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_pua_test SOURCES ${ZOR_TEST_DIR}/rscp_pua_test.cpp LIBS zorrscp)
target_include_directories(rscp_pua_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

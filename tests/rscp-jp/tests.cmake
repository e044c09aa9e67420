# Japanese multibyte helpers: the JIS arithmetic against Python's shift_jis,
# euc_jp and iso2022_jp codecs over all 94 x 94 cells, the buffer converters
# and length tests on their edge cases.
zor_gtest(rscp_jp_test SOURCES ${ZOR_TEST_DIR}/rscp_jp_test.cpp LIBS zorrscp)
target_include_directories(rscp_jp_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
add_executable(rscpjptool ${ZOR_TEST_DIR}/rscpjptool.cpp)
target_compile_options(rscpjptool PRIVATE ${ZOR_WARNINGS})
target_link_libraries(rscpjptool PRIVATE zorrscp)
target_include_directories(rscpjptool PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
set_target_properties(rscpjptool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/rscp-jp)
zor_pytest(rscp_jp_python ${ZOR_TEST_DIR}/test_jp_python.py)

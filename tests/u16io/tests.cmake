zor_gtest(u16io_num_test SOURCES ${ZOR_TEST_DIR}/u16io_num_test.cpp LIBS zoru16)
# Differential run of the printf and scanf engines against glibc.
add_executable(u16fmt_diff ${ZOR_TEST_DIR}/u16fmt_diff.cpp)
target_compile_options(u16fmt_diff PRIVATE ${ZOR_WARNINGS} -Wno-format-nonliteral -Wno-format-security)
target_link_libraries(u16fmt_diff PRIVATE zoru16)
add_test(NAME u16fmt_diff COMMAND u16fmt_diff)
set_tests_properties(u16fmt_diff PROPERTIES PASS_REGULAR_EXPRESSION "[0-9]+ passed, 0 failed")
zor_gtest(u16io_fmt_test SOURCES ${ZOR_TEST_DIR}/u16io_fmt_test.cpp LIBS zoru16)

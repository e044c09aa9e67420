# The archive writer and the compression levels keep their exact bytes:
# a generated tree and fixed inputs against fixtures recorded once.
add_executable(cscompr_file ${ZOR_TEST_DIR}/cscompr_file.cpp)
target_compile_options(cscompr_file PRIVATE ${ZOR_WARNINGS})
target_link_libraries(cscompr_file PRIVATE zorcs)
zor_pytest(archive_bytes ${ZOR_TEST_DIR}/test_bytes.py)
set_tests_properties(archive_bytes PROPERTIES TIMEOUT 300)
set_property(TEST archive_bytes APPEND PROPERTY ENVIRONMENT "ZOR_CSCOMPR_FILE=$<TARGET_FILE:cscompr_file>")

# UTF converters of the code-page library: stop codes, texts, cursors and
# substitutes per routine; zcp against Python codecs.
zor_gtest(rscp_utf_test SOURCES ${ZOR_TEST_DIR}/rscp_utf_test.cpp LIBS zorrscp)
target_include_directories(rscp_utf_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_pytest(rscp_zcp ${ZOR_TEST_DIR}/test_zcp.py)
zor_gtest(rscp_conv_test SOURCES ${ZOR_TEST_DIR}/rscp_conv_test.cpp LIBS zorrscp)
target_include_directories(rscp_conv_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_pytest(rscp_names ${ZOR_TEST_DIR}/test_names.py)
zor_gtest(rscp_neutral_test SOURCES ${ZOR_TEST_DIR}/rscp_neutral_test.cpp LIBS zorrscp)
target_include_directories(rscp_neutral_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_shortcut_test SOURCES ${ZOR_TEST_DIR}/rscp_shortcut_test.cpp LIBS zorrscp)
target_include_directories(rscp_shortcut_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_putchar_test SOURCES ${ZOR_TEST_DIR}/rscp_putchar_test.cpp LIBS zorrscp)
target_include_directories(rscp_putchar_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_step_test SOURCES ${ZOR_TEST_DIR}/rscp_step_test.cpp LIBS zorrscp)
target_include_directories(rscp_step_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
# zcp when an allocation fails: the preloaded allocator of the archive tests.
set_property(TEST rscp_zcp APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_ALLOC_LIB=$<TARGET_FILE:fail_alloc_at>")
# Text full of control codes with controls illegal, in small and ample
# rooms, against Python codecs.
zor_rscp_driver(rscputfrooms)
zor_pytest(rscp_utf_controls ${ZOR_TEST_DIR}/test_utf_controls.py)

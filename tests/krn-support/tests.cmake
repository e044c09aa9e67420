# Kernel support: release information, fixed fields, Unix process functions,
# code-page start-up and conversions, manifest module without crypto library.
add_executable(krnsupport_driver ${ZOR_TEST_DIR}/driver.cpp)
target_compile_options(krnsupport_driver PRIVATE ${ZOR_WARNINGS})
target_link_libraries(krnsupport_driver PRIVATE zorkrn zorrscp)
set_target_properties(krnsupport_driver PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/krn-support)

zor_pytest(krn_support_py ${ZOR_TEST_DIR}/test_krn_support.py)

zor_gtest(krn_fix_test SOURCES ${ZOR_TEST_DIR}/fix_test.cpp LIBS zorkrn)
zor_gtest(krn_zorrel_test SOURCES ${ZOR_TEST_DIR}/zorrel_test.cpp LIBS zorkrn)
zor_gtest(krn_uxport_test SOURCES ${ZOR_TEST_DIR}/uxport_test.cpp LIBS zorkrn)
zor_gtest(rscp_init_conv_test SOURCES ${ZOR_TEST_DIR}/rscp_test.cpp LIBS zorrscp)
zor_gtest(snt_manifest_least_test SOURCES ${ZOR_TEST_DIR}/manifest_test.cpp LIBS zorsnt)

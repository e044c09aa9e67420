add_executable(nibuftool ${ZOR_TEST_DIR}/nibuftool.cpp)
target_compile_options(nibuftool PRIVATE ${ZOR_WARNINGS})
target_include_directories(nibuftool PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(nibuftool PRIVATE zorni zorsi)
zor_gtest(nibuf_test THREADS SOURCES ${ZOR_TEST_DIR}/nibuf_test.cpp LIBS zorni zorsi)
zor_pytest(nibuf_router_py ${ZOR_TEST_DIR}/test_nirouter.py)
set_tests_properties(nibuf_router_py PROPERTIES
  ENVIRONMENT "NIBUFTOOL=$<TARGET_FILE:nibuftool>;NIBUFTEST=$<TARGET_FILE:nibuf_test>;PYTHONDONTWRITEBYTECODE=1")

add_executable(nicoretool ${ZOR_TEST_DIR}/nicoretool.cpp)
target_compile_options(nicoretool PRIVATE ${ZOR_WARNINGS})
target_include_directories(nicoretool PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(nicoretool PRIVATE zorni zorsi)
zor_gtest(nicore_test SOURCES ${ZOR_TEST_DIR}/nicore_test.cpp LIBS zorni zorsi)
zor_pytest(nicore_peer_py ${ZOR_TEST_DIR}/test_nipeer.py)
set_tests_properties(nicore_peer_py PROPERTIES
  ENVIRONMENT "NICORETOOL=$<TARGET_FILE:nicoretool>;PYTHONDONTWRITEBYTECODE=1")
zor_gtest(ni_texts_test SOURCES ${ZOR_TEST_DIR}/ni_texts_test.cpp LIBS zorni zorsi)

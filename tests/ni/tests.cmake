add_executable(nitool ${ZOR_TEST_DIR}/nitool.cpp)
target_compile_options(nitool PRIVATE ${ZOR_WARNINGS})
target_link_libraries(nitool PRIVATE zorni zorsi)
target_link_options(nitool PRIVATE -Wl,--wrap=getaddrinfo -Wl,--wrap=getnameinfo -Wl,--wrap=time)
zor_gtest(ni_test SOURCES ${ZOR_TEST_DIR}/ni_test.cpp LIBS zorni zorsi)
zor_pytest(ni_addr_py ${ZOR_TEST_DIR}/test_niaddr.py)
zor_pytest(ni_names_py ${ZOR_TEST_DIR}/test_ninames.py)
set_tests_properties(ni_addr_py ni_names_py PROPERTIES
  ENVIRONMENT "NITOOL=$<TARGET_FILE:nitool>;PYTHONDONTWRITEBYTECODE=1")

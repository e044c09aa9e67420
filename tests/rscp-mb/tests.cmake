# Multibyte code pages of the code-page library through zcp against Python
# codecs and glibc iconv.
zor_pytest(rscp_mb_pages ${ZOR_TEST_DIR}/test_mb_pages.py)
zor_gtest(rscp_methods_test SOURCES ${ZOR_TEST_DIR}/rscp_methods_test.cpp LIBS zorrscp)
target_include_directories(rscp_methods_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_overflow_test SOURCES ${ZOR_TEST_DIR}/rscp_overflow_test.cpp LIBS zorrscp)
target_include_directories(rscp_overflow_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_gtest(rscp_family_test SOURCES ${ZOR_TEST_DIR}/rscp_family_test.cpp LIBS zorrscp)
target_include_directories(rscp_family_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
zor_pytest(rscp_mb_family ${ZOR_TEST_DIR}/test_mb_family.py)
zor_gtest(rscp_cache_refuse_test SOURCES ${ZOR_TEST_DIR}/rscp_cache_refuse_test.cpp LIBS zorrscp)
target_include_directories(rscp_cache_refuse_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

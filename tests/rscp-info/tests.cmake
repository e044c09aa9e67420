# Code-page library, information side: names, dumps, locales and the locale
# dump, the language/code-page list, the information interface and the
# database language map; end-to-end through a small driver with locales made
# by localedef, charset names checked against Python codecs and iconv.
zor_rscp_driver(rscpinfodrv)
zor_pytest(rscp_info_e2e ${ZOR_TEST_DIR}/test_rscp_info.py)
zor_gtest(rscp_info_test SOURCES ${ZOR_TEST_DIR}/rscp_info_test.cpp LIBS zorrscp)
target_include_directories(rscp_info_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)

zor_gtest(si_test SOURCES ${ZOR_TEST_DIR}/si_test.cpp LIBS zorsi)
zor_gtest(si_poll_test SOURCES ${ZOR_TEST_DIR}/si_poll_test.cpp LIBS zorsi)
target_link_options(si_poll_test PRIVATE -Wl,--wrap=poll)
zor_gtest(si_fdpass_test SOURCES ${ZOR_TEST_DIR}/si_fdpass_test.cpp LIBS zorsi)

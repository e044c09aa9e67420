# The create side of the archive tool end to end (walk, names, undo of a
# failed run, warnings, -p), listings of cut-off archives, the programmatic
# entry on old archives, memory streams, and the install rules.
zor_gtest(archive_create_stream_test SOURCES ${ZOR_TEST_DIR}/stream_test.cpp LIBS zorarch)
add_executable(runapi_drv ${ZOR_TEST_DIR}/runapi_drv.cpp)
target_compile_options(runapi_drv PRIVATE ${ZOR_WARNINGS})
target_link_libraries(runapi_drv PRIVATE zorarch)
zor_pytest(archive_create_e2e ${ZOR_TEST_DIR}/test_create.py)
set_property(TEST archive_create_e2e APPEND PROPERTY ENVIRONMENT
  "RUNAPI_DRV=$<TARGET_FILE:runapi_drv>" "CMAKE_COMMAND=${CMAKE_COMMAND}")
# A directory listing with one name that does not exist, for the walk tests.
add_library(ghost_readdir MODULE ${ZOR_TEST_DIR}/ghost_readdir.c)
target_compile_options(ghost_readdir PRIVATE ${ZOR_WARNINGS})
target_link_libraries(ghost_readdir PRIVATE ${CMAKE_DL_LIBS})
set_property(TEST archive_create_e2e APPEND PROPERTY ENVIRONMENT
  "ZOR_GHOST_READDIR_LIB=$<TARGET_FILE:ghost_readdir>")
# Another object put in the place of one the walk has just looked at.
add_library(swap_after_look MODULE ${ZOR_TEST_DIR}/swap_after_look.c)
target_compile_options(swap_after_look PRIVATE ${ZOR_WARNINGS})
target_link_libraries(swap_after_look PRIVATE ${CMAKE_DL_LIBS})
set_property(TEST archive_create_e2e APPEND PROPERTY ENVIRONMENT
  "ZOR_SWAP_AFTER_LOOK_LIB=$<TARGET_FILE:swap_after_look>")
# Runs under the signals a shell leaves at their default (SIGPIPE, SIGXFSZ,
# SIGQUIT), interrupted merges and archives named in unusual ways, and two
# runs writing one archive at once.
zor_pytest(archive_create_disturbed ${ZOR_TEST_DIR}/test_disturbed.py)
set_property(TEST archive_create_disturbed APPEND PROPERTY ENVIRONMENT
  "ZOR_INTERRUPT_AT_LIB=$<TARGET_FILE:interrupt_at>")
# A program embedding the tool with its own interrupt handlers, a close of
# the archive that fails, and runs started with standard descriptors closed.
add_executable(runapi_host ${ZOR_TEST_DIR}/runapi_host.cpp)
target_compile_options(runapi_host PRIVATE ${ZOR_WARNINGS})
target_link_libraries(runapi_host PRIVATE zorarch)
add_library(fail_close MODULE ${ZOR_TEST_DIR}/fail_close.c)
target_compile_options(fail_close PRIVATE ${ZOR_WARNINGS})
target_link_libraries(fail_close PRIVATE ${CMAKE_DL_LIBS})
zor_pytest(archive_create_surroundings ${ZOR_TEST_DIR}/test_surroundings.py)
set_tests_properties(archive_create_surroundings PROPERTIES TIMEOUT 600)
set_property(TEST archive_create_surroundings APPEND PROPERTY ENVIRONMENT
  "RUNAPI_HOST=$<TARGET_FILE:runapi_host>"
  "ZOR_FAIL_CLOSE_LIB=$<TARGET_FILE:fail_close>"
  "ZOR_INTERRUPT_AT_LIB=$<TARGET_FILE:interrupt_at>")
# How writers open and lock the archive: FIFOs with a waiting reader, locks
# other programs hold (flock(1)), file systems without locks and failed looks
# at the archive (through a preloaded fcntl/flock/fstat), signing among them.
zor_pytest(archive_create_writers_lock ${ZOR_TEST_DIR}/test_writers_lock.py SHARDS 3)
set_property(TEST ${archive_create_writers_lock_TESTS} APPEND PROPERTY ENVIRONMENT
  "ZOR_FAIL_CALL_LIB=$<TARGET_FILE:fail_call_at>")
# A merge whose target has no lock beside another writer, each stopped at a
# chosen call (strace), and a sign of a FIFO or a pipe, refused unopened.
zor_pytest(archive_create_merge_beside ${ZOR_TEST_DIR}/test_merge_beside.py)
set_property(TEST archive_create_merge_beside APPEND PROPERTY ENVIRONMENT
  "ZOR_FAIL_CALL_LIB=$<TARGET_FILE:fail_call_at>")
# What the caller holds around a run: standard streams it closed and then
# names, a record or open-file-description lock on the archive held by the
# caller or by another program, a lock that fails, an interrupt right after
# the create.
zor_pytest(archive_create_caller_holds ${ZOR_TEST_DIR}/test_caller_holds.py SHARDS 2)
set_property(TEST ${archive_create_caller_holds_TESTS} APPEND PROPERTY ENVIRONMENT
  "ZOR_FAIL_CALL_LIB=$<TARGET_FILE:fail_call_at>")
# Archives written to standard output (a pipe, a FIFO, > and >>) by create,
# append, the merge target, sign and DEFAULT.LUM: no line of the tool goes
# into them, with or without a lock.
zor_pytest(archive_create_stdout ${ZOR_TEST_DIR}/test_stdout_archive.py)
set_property(TEST archive_create_stdout APPEND PROPERTY ENVIRONMENT
  "ZOR_FAIL_CALL_LIB=$<TARGET_FILE:fail_call_at>")

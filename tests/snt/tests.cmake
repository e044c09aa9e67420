# Manifest module: text format, writer and reader, parser, comparison,
# external manifests, version records and utilities (GoogleTest); a tree of
# files against sha256sum (Python).
zor_gtest(snt_test SOURCES ${ZOR_TEST_DIR}/snt_test.cpp LIBS zorsnt)
target_include_directories(snt_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
add_executable(mft_tool ${ZOR_TEST_DIR}/mft_tool.cpp)
target_compile_options(mft_tool PRIVATE ${ZOR_WARNINGS})
target_include_directories(mft_tool PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
target_link_libraries(mft_tool PRIVATE zorsnt)
zor_pytest(snt_tree ${ZOR_TEST_DIR}/test_snt_tree.py)
set_tests_properties(snt_tree PROPERTIES TIMEOUT 600)
# Crypto library set-up, signing and the time-stamp client's URL splitting
# and reply reader (over a loopback network-interface connection).
zor_gtest(snt_sign_test THREADS SOURCES ${ZOR_TEST_DIR}/snt_sign_test.cpp LIBS zorsnt)
target_include_directories(snt_sign_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
# A minimal library with a kernel version record of patch level 34.
add_library(snt_oldpatch SHARED ${PROJECT_SOURCE_DIR}/tests/ssf/ssfmini.cpp ${ZOR_TEST_DIR}/oldpatch.cpp)
target_include_directories(snt_oldpatch PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_compile_options(snt_oldpatch PRIVATE ${ZOR_WARNINGS})
add_dependencies(snt_sign_test zorcrypto ssfmini_plain snt_oldpatch)
target_compile_definitions(snt_sign_test PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>"
  SSFMINI_PLAIN="$<TARGET_FILE:ssfmini_plain>" OLDPATCH_LIB="$<TARGET_FILE:snt_oldpatch>")
# The utilities when an allocation fails: malloc is wrapped at link time so
# that the test can make any one call fail.
zor_gtest(snt_lowmem_test SOURCES ${ZOR_TEST_DIR}/snt_lowmem_test.cpp LIBS zorsnt)
target_include_directories(snt_lowmem_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
target_link_options(snt_lowmem_test PRIVATE -Wl,--wrap=malloc)
# The module when operator new fails at each allocation of a parse and a
# comparison in turn (a replacement allocator of the test).
zor_gtest(snt_newfail_test SOURCES ${ZOR_TEST_DIR}/snt_newfail_test.cpp LIBS zorsnt)
target_include_directories(snt_newfail_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
# The time-stamp client when operator new fails at each allocation of a
# request in turn (the replacement allocator of tests/newfail.h), against a
# loopback authority and a refused port.
zor_gtest(snt_tsa_newfail_test THREADS SOURCES ${ZOR_TEST_DIR}/snt_tsa_newfail_test.cpp LIBS zorsnt)
target_include_directories(snt_tsa_newfail_test PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
add_dependencies(snt_tsa_newfail_test zorcrypto)
target_compile_definitions(snt_tsa_newfail_test PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")

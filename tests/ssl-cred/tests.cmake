# Credentials, their reload and bundles, over the real crypto library.
zor_gtest(ssl_cred_test SOURCES ${ZOR_TEST_DIR}/ssl_cred_test.cpp LIBS zorsec ${CMAKE_DL_LIBS})
target_include_directories(ssl_cred_test PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl ${PROJECT_SOURCE_DIR}/src/trace)
add_dependencies(ssl_cred_test zorcrypto)
target_compile_definitions(ssl_cred_test PRIVATE ZOR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")

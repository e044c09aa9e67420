find_package(OpenSSL 3 REQUIRED)
foreach(v plain init)
  add_library(ssfmini_${v} SHARED ${ZOR_TEST_DIR}/ssfmini.cpp)
  target_include_directories(ssfmini_${v} PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
  target_compile_options(ssfmini_${v} PRIVATE ${ZOR_WARNINGS})
endforeach()
target_compile_definitions(ssfmini_init PRIVATE SSFMINI_WITH_INIT)
zor_gtest(ssf_test SOURCES ${ZOR_TEST_DIR}/ssf_test.cpp LIBS zorsec OpenSSL::Crypto)
add_dependencies(ssf_test ssfmini_plain ssfmini_init zorcrypto)
target_compile_definitions(ssf_test PRIVATE SSFMINI_PLAIN="$<TARGET_FILE:ssfmini_plain>"
  SSFMINI_INIT="$<TARGET_FILE:ssfmini_init>")
# The crypto library is found by its default name through the run path.
set_target_properties(ssf_test PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:zorcrypto>")
# DT_RPATH: also searched when a sanitizer runtime makes the dlopen call.
target_link_options(ssf_test PRIVATE -Wl,--disable-new-dtags)
# The crypto library when operator new fails at each allocation of a call
# in turn (a replacement allocator of the test).
zor_gtest(zcr_alloc_test SOURCES ${ZOR_TEST_DIR}/zcr_alloc_test.cpp LIBS zorsec)
add_dependencies(zcr_alloc_test zorcrypto)
set_target_properties(zcr_alloc_test PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:zorcrypto>")
target_link_options(zcr_alloc_test PRIVATE -Wl,--disable-new-dtags)
# The same when the C library's allocator fails at each allocation of a call
# in turn (tests/mallocfail.h): OpenSSL's own allocations fail too. Signing
# with a chain, verification, time-stamp query and reply, PSE load, CRL
# decoding and check, TLS context with a PSE, over the test PKI.
zor_gtest(zcr_mallocfail_test SOURCES ${ZOR_TEST_DIR}/zcr_mallocfail_test.cpp LIBS zorsec)
add_dependencies(zcr_mallocfail_test zorcrypto)
set_target_properties(zcr_mallocfail_test PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:zorcrypto>")
target_link_options(zcr_mallocfail_test PRIVATE -Wl,--disable-new-dtags)
# The library's start in a process of its own: OpenSSL's start failing for
# memory (the tool's memory message; every TLS call answers memory), TLS
# calls before SSL_API_startup, PSE paths stat() rejects, a refused hash.
add_executable(zcr_start_probe ${ZOR_TEST_DIR}/zcr_start_probe.cpp)
target_compile_options(zcr_start_probe PRIVATE ${ZOR_WARNINGS})
target_include_directories(zcr_start_probe PRIVATE ${PROJECT_SOURCE_DIR}/src/sec/sssl)
target_link_libraries(zcr_start_probe PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(zcr_start_probe PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
add_dependencies(zcr_start_probe zorcrypto)
zor_pytest(zcr_start ${ZOR_TEST_DIR}/test_zcr_start.py)
set_tests_properties(zcr_start PROPERTIES TIMEOUT 300)
set_property(TEST zcr_start APPEND PROPERTY ENVIRONMENT "ZOR_START_PROBE=$<TARGET_FILE:zcr_start_probe>"
  "ZOR_FAIL_ALLOC_LIB=$<TARGET_FILE:fail_alloc_at>" "ZOR_SSFTOOL=$<TARGET_FILE:ssftool>")

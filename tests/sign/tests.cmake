# Signed archives end to end: the tool signs with the test PKI and a local
# time-stamp authority ("openssl ts -reply" behind a small HTTP/1.0 server on
# loopback), openssl checks the signature and the token, and the tool's
# verification, file check and reply reader are driven through it.
zor_pytest(sign_e2e ${ZOR_TEST_DIR}/test_sign_e2e.py SHARDS 4)
set_tests_properties(${sign_e2e_TESTS} PROPERTIES TIMEOUT 600)
# Descriptor check: a driver signs with a time stamp several times in one
# process and compares its open descriptors before and after.
add_executable(tsa_fd_driver ${ZOR_TEST_DIR}/tsa_fd_driver.cpp)
target_compile_options(tsa_fd_driver PRIVATE ${ZOR_WARNINGS})
target_include_directories(tsa_fd_driver PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/snt)
target_link_libraries(tsa_fd_driver PRIVATE zorsnt)
target_compile_definitions(tsa_fd_driver PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
add_dependencies(tsa_fd_driver zorcrypto)
set_property(TEST ${sign_e2e_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_TSA_FD_DRIVER=$<TARGET_FILE:tsa_fd_driver>")
# The same with the authority behind TLS: directly, through a CONNECT proxy
# and with a client certificate.
zor_pytest(sign_https ${ZOR_TEST_DIR}/test_sign_https.py SHARDS 2)
set_tests_properties(${sign_https_TESTS} PROPERTIES TIMEOUT 600)
# Credentials of the authority's address never show in the trace, the
# files a run leaves or the output, at any trace level, directly, through a
# proxy, over TLS and through a CONNECT tunnel, also the rest of a password
# with an "@"; malformed addresses are shown without their user part; long
# request targets reach the server whole.
zor_pytest(sign_secrets ${ZOR_TEST_DIR}/test_sign_secrets.py SHARDS 2)
set_tests_properties(${sign_secrets_TESTS} PROPERTIES TIMEOUT 900)
# The README's signing example, run as written with tools/tsa_server.py.
zor_pytest(sign_readme ${ZOR_TEST_DIR}/test_readme_example.py)
set_tests_properties(sign_readme PROPERTIES TIMEOUT 300)
# Preloaded by the interrupt tests of sign_e2e: sends the tool a signal at an
# exact moment (while it reads the archive, right after it cut the archive).
add_library(interrupt_at MODULE ${ZOR_TEST_DIR}/interrupt_at.c)
target_compile_options(interrupt_at PRIVATE ${ZOR_WARNINGS})
target_link_libraries(interrupt_at PRIVATE ${CMAKE_DL_LIBS})
set_property(TEST ${sign_e2e_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_INTERRUPT_AT_LIB=$<TARGET_FILE:interrupt_at>")
# What the tool says about signed archives: an entry behind the manifest
# under -S and -V, a signing without a time stamp, a revocation list that
# cannot be opened (also as an unprivileged user).
zor_pytest(sign_messages ${ZOR_TEST_DIR}/test_sign_messages.py SHARDS 2)
set_tests_properties(${sign_messages_TESTS} PROPERTIES TIMEOUT 600)
# -M on extractions: names appended again and names of several spellings
# (slashes and backslashes) in every shape, the reasons an unprivileged user
# is given, and generated extractions with damage against a verdict worked
# out independently.
zor_pytest(sign_local_files ${ZOR_TEST_DIR}/test_sign_local_files.py SHARDS 4)
set_tests_properties(${sign_local_files_TESTS} PROPERTIES TIMEOUT 900)
# Runs a command with openat2 answered ENOSYS (kernels before 5.6): -M's
# links below the working folder checked without it.
add_executable(no_openat2 ${ZOR_TEST_DIR}/no_openat2.c)
target_compile_options(no_openat2 PRIVATE ${ZOR_WARNINGS})
set_property(TEST ${sign_local_files_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_NO_OPENAT2=$<TARGET_FILE:no_openat2>")
# The check-pass tables of the manifest library the same way.
add_test(NAME snt_check_pass_without_openat2
         COMMAND no_openat2 $<TARGET_FILE:snt_test> --gtest_filter=ManifestCheckPass.*)
# Signing with a time stamp on a host whose name is as long as the system
# allows (64 letters), in a UTS namespace of its own, as root and as an
# unprivileged user.
zor_pytest(sign_hostname ${ZOR_TEST_DIR}/test_sign_hostname.py)
set_tests_properties(sign_hostname PROPERTIES TIMEOUT 300)
# OpenSSL constructors that fail (a preloaded shim answers NULL for the one
# named): -M, -xV and signing end with the tool's memory message and exit
# code 2, without a signal, and leave no archive or the old one unchanged.
add_library(fail_crypto_call MODULE ${ZOR_TEST_DIR}/fail_crypto_call.c)
target_compile_options(fail_crypto_call PRIVATE ${ZOR_WARNINGS})
target_link_libraries(fail_crypto_call PRIVATE ${CMAKE_DL_LIBS})
zor_pytest(sign_crypto_failures ${ZOR_TEST_DIR}/test_sign_crypto_failures.py SHARDS 2)
set_tests_properties(${sign_crypto_failures_TESTS} PROPERTIES TIMEOUT 300)
set_property(TEST ${sign_crypto_failures_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_CRYPTO_LIB=$<TARGET_FILE:fail_crypto_call>")
# PSEs in the older encryption, with a Whirlpool MAC or without a MAC, as the
# signing key and as the trust store, also without OpenSSL's legacy module;
# the crypto library loaded before the archive is made or cut (a library
# that cannot be loaded, each allocation until it is loaded failing).
zor_pytest(sign_pse_formats ${ZOR_TEST_DIR}/test_sign_pse_formats.py SHARDS 2)
set_tests_properties(${sign_pse_formats_TESTS} PROPERTIES TIMEOUT 900)
set_property(TEST ${sign_pse_formats_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_ALLOC_LIB=$<TARGET_FILE:fail_alloc_at>")
set_property(TEST ${sign_pse_formats_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_CALL_LIB=$<TARGET_FILE:fail_call_at>")
# A signed create over https with each sampled allocation of its TLS
# exchange failing (fail_alloc_at): a whole archive, or the memory message
# and exit 2 with nothing left, never the server blamed.
zor_pytest(sign_https_memory ${ZOR_TEST_DIR}/test_sign_https_memory.py SHARDS 2)
set_tests_properties(${sign_https_memory_TESTS} PROPERTIES TIMEOUT 600)
set_property(TEST ${sign_https_memory_TESTS} APPEND PROPERTY ENVIRONMENT "ZOR_FAIL_ALLOC_LIB=$<TARGET_FILE:fail_alloc_at>")

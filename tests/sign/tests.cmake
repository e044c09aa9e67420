# Signed archives end to end: the tool signs with the test PKI and a local
# time-stamp authority ("openssl ts -reply" behind a small HTTP/1.0 server on
# loopback), openssl checks the signature and the token, and the tool's
# verification, file check and reply reader are driven through it.
zor_pytest(sign_e2e ${ZOR_TEST_DIR}/test_sign_e2e.py)
set_tests_properties(sign_e2e PROPERTIES TIMEOUT 600)

# XDR decoding of UTF-16 strings from untrusted wire bytes.
zor_fuzzer(fuzz_u16sys_xdr ${CMAKE_CURRENT_SOURCE_DIR}/u16sys_xdr_fuzz.cpp zoru16)

# Protocol and hex dumps of network buffers, size-limit text, wildcard patterns.
zor_fuzzer(fuzz_trace_dump ${CMAKE_CURRENT_SOURCE_DIR}/trace_dump_fuzz.cpp zorkrn)

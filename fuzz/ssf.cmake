# The crypto library's readers of received bytes, through the SSF layer.
foreach(t ssf_verify ssf_parsers)
  zor_fuzzer(fuzz_${t} ${CMAKE_CURRENT_SOURCE_DIR}/${t}_fuzz.cpp zorsec)
  target_compile_definitions(fuzz_${t} PRIVATE ZORCRYPTO_LIB="$<TARGET_FILE:zorcrypto>")
  add_dependencies(fuzz_${t} zorcrypto)
endforeach()

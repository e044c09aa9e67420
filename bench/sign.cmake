# Signing benchmark (run by hand, not in CI): create and test a generated
# 1 GiB tree unsigned, then create with -S (test PKI, local time-stamp
# authority) and test with -V, one run each; reports the extra time.
#   ninja -C build bench_sign
if(TARGET zormuv)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_target(bench_sign
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/sign_bench.py
            --zormuv $<TARGET_FILE:zormuv> --work ${CMAKE_CURRENT_BINARY_DIR}/sign-work
            --source ${PROJECT_SOURCE_DIR}
    DEPENDS zormuv zorcrypto USES_TERMINAL)
endif()

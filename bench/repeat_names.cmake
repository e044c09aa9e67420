# Repeated-name benchmark (run by hand, not in CI): a signed archive that
# holds one name 60,000 times (a -T map), -tVf on it and -M -f on its
# extraction, this build beside a previous one given as
# -DZOR_BENCH_BASE_ZORMUV=/path/to/previous/build/src/zormuv.
#   ninja -C build bench_repeat_names
if(TARGET zormuv)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ZOR_BENCH_BASE_ZORMUV "" CACHE FILEPATH "zormuv of a previous build, for benchmarks that compare with it")
  add_custom_target(bench_repeat_names
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/repeat_names_bench.py
            --zormuv $<TARGET_FILE:zormuv> --base ${ZOR_BENCH_BASE_ZORMUV}
            --work ${CMAKE_CURRENT_BINARY_DIR}/repeat-names-work
    DEPENDS zormuv zorcrypto USES_TERMINAL)
  # -M on names with a backslash: 6,000 and 60,000 signed files "d/a\K",
  # and 120,000 signed files beside as many unrelated names with a backslash.
  add_custom_target(bench_backslash_names
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/repeat_names_bench.py --backslash --small 6000
            --zormuv $<TARGET_FILE:zormuv> --base ${ZOR_BENCH_BASE_ZORMUV}
            --work ${CMAKE_CURRENT_BINARY_DIR}/backslash-names-work
    DEPENDS zormuv zorcrypto USES_TERMINAL)
endif()

# Cost per file (run by hand, not in CI): extracting, testing and creating
# many small files, system calls per file and CPU, beside tar; give another
# build with -DZOR_BENCH_OTHER_ZORMUV=path/to/zormuv to compare.
#   ninja -C build bench_file_cost
if(TARGET zormuv)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ZOR_BENCH_OTHER_ZORMUV "" CACHE FILEPATH "A zormuv to compare the file cost with")
  if(ZOR_BENCH_OTHER_ZORMUV)
    set(zor_file_cost_other --other ${ZOR_BENCH_OTHER_ZORMUV})
  endif()
  add_custom_target(bench_file_cost
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/file_cost_bench.py
            --zormuv $<TARGET_FILE:zormuv> ${zor_file_cost_other}
            --work ${CMAKE_CURRENT_BINARY_DIR}/file-cost-work
    DEPENDS zormuv USES_TERMINAL)
endif()

# Name-handling benchmark (run by hand, not in CI): files named one by one
# with -A, and a large -X list, beside the same files named by their
# directory, with tar -T as the peer.
#   ninja -C build bench_names
if(TARGET zormuv)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_target(bench_names
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/names_bench.py
            --zormuv $<TARGET_FILE:zormuv> --work ${CMAKE_CURRENT_BINARY_DIR}/names-work
    DEPENDS zormuv USES_TERMINAL)
endif()

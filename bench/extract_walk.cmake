# Extraction walk benchmark (run by hand, not in CI): many small files deep
# in a directory tree, extracted by zormuv and by tar side by side, with the
# system calls each makes (strace -c) when strace is installed.
#   ninja -C build bench_extract_walk
if(TARGET zormuv)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_target(bench_extract_walk
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/extract_walk_bench.py
            --zormuv $<TARGET_FILE:zormuv> --work ${CMAKE_CURRENT_BINARY_DIR}/extract-walk-work
    DEPENDS zormuv USES_TERMINAL)
endif()

# Archive benchmark (run by hand, not in CI): create and extract of a
# generated tree of mixed content beside tar + gzip -2, with peak memory.
#   ninja -C build bench_archive        (tree of 1 GiB in the build folder)
if(TARGET zormuv)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_target(bench_archive
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/archive_bench.py
            --zormuv $<TARGET_FILE:zormuv> --work ${CMAKE_CURRENT_BINARY_DIR}/archive-work
    DEPENDS zormuv USES_TERMINAL)
endif()

# One-core speed beside tar | gzip -2 and tar with zstd -1, every command
# pinned with taskset, on a 400 MB mixed tree and 8,000-file trees:
#   ninja -C build bench_speed
if(TARGET zormuv)
  add_custom_target(bench_speed
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/speed_bench.py
            --zormuv $<TARGET_FILE:zormuv> --work ${CMAKE_CURRENT_BINARY_DIR}/speed-work
    DEPENDS zormuv USES_TERMINAL)
endif()

# Fixed cost of one run (zormuv -tf of one file, zormuv -h, zcp of 10 bytes)
# beside tar and iconv, pinned to one CPU, medians of alternating runs:
#   ninja -C build bench_startup
if(TARGET zormuv AND TARGET zcp)
  add_executable(runcost ${CMAKE_CURRENT_LIST_DIR}/runcost.c)
  target_compile_options(runcost PRIVATE ${ZOR_WARNINGS})
  add_custom_target(bench_startup
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/startup_bench.py
            --zormuv $<TARGET_FILE:zormuv> --zcp $<TARGET_FILE:zcp> --runcost $<TARGET_FILE:runcost>
    DEPENDS zormuv zcp runcost USES_TERMINAL)
endif()

# Multibyte code-page benchmark: Shift-JIS (932) to UTF-8 and UTF-8 to
# GB18030 through the library beside glibc iconv and ICU on the same text.
find_package(ICU COMPONENTS uc)
if(ICU_FOUND)
  add_executable(bench_rscpmb ${CMAKE_CURRENT_LIST_DIR}/rscpmbbench.cpp)
  target_compile_options(bench_rscpmb PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(bench_rscpmb PRIVATE zorrscp ICU::uc)
  target_include_directories(bench_rscpmb PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
endif()

# Reading ISO-2022-JP through zcp beside glibc iconv (run by hand):
#   ninja -C build bench_iso2022
# Beside a previous build as well:
#   python3 bench/iso2022_bench.py --zcp build/tools/zcp --other-zcp OLD/tools/zcp --runcost build/bench/runcost
if(TARGET zcp)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(NOT TARGET runcost)
    add_executable(runcost ${CMAKE_CURRENT_LIST_DIR}/runcost.c)
    target_compile_options(runcost PRIVATE ${ZOR_WARNINGS})
  endif()
  add_custom_target(bench_iso2022
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/iso2022_bench.py
            --zcp $<TARGET_FILE:zcp> --runcost $<TARGET_FILE:runcost>
    DEPENDS zcp runcost USES_TERMINAL)
endif()

# Multibyte code-page benchmark: Shift-JIS (932) to UTF-8 and UTF-8 to
# GB18030 through the library beside glibc iconv and ICU on the same text.
find_package(ICU COMPONENTS uc)
if(ICU_FOUND)
  add_executable(bench_rscpmb ${CMAKE_CURRENT_LIST_DIR}/rscpmbbench.cpp)
  target_compile_options(bench_rscpmb PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(bench_rscpmb PRIVATE zorrscp ICU::uc)
  target_include_directories(bench_rscpmb PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
endif()

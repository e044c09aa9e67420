# Code-page conversion benchmark: the library's converter objects and UTF
# converters beside glibc iconv and ICU's converters on the same text.
find_package(ICU COMPONENTS uc)
if(ICU_FOUND)
  add_executable(bench_rscp ${CMAKE_CURRENT_LIST_DIR}/rscpbench.cpp)
  target_compile_options(bench_rscp PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(bench_rscp PRIVATE zorrscp ICU::uc)
  target_include_directories(bench_rscp PRIVATE ${PROJECT_SOURCE_DIR}/src/krn/rscp)
endif()

# UTF-16 text benchmark: our converters and string functions beside ICU's
# u_strToUTF8/u_strFromUTF8 and glibc's wcslen/wcscmp on the same text.
find_package(ICU COMPONENTS uc)
if(ICU_FOUND)
  add_executable(bench_u16 ${CMAKE_CURRENT_LIST_DIR}/u16bench.cpp)
  target_compile_options(bench_u16 PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(bench_u16 PRIVATE zoru16 ICU::uc)
endif()

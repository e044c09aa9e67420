# Masking of route passwords (NiSecStr2) beside one strstr pass over the
# same text, for routes from 20 KB to 20 MB: the cost per byte must stay
# flat as the route grows.
add_executable(bench_nimask ${CMAKE_CURRENT_LIST_DIR}/nimaskbench.cpp)
target_compile_options(bench_nimask PRIVATE ${ZOR_WARNINGS})
target_link_libraries(bench_nimask PRIVATE zorni zorsi)

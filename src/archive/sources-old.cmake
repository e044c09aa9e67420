# Reader of the old archive format: paths, directory reader, extraction,
# listing and free-space check, option words and driver.
list(APPEND ZOR_ARCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/iaxxomuvlerr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iaxxomuvlextr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iaxxomuvllist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iaxxomuvlopt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iaxxomuvlpath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iaxxomuvlread.cpp)

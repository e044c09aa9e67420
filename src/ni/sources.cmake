list(APPEND ZOR_NI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/niglob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nierr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/niaddr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/niparse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/niuxi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxhs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxsl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxhl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxhl6.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxlh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxthr.cpp
)
list(APPEND ZOR_NI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/nixxtab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxcon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/niroute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nixxopt.cpp
)

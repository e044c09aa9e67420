list(APPEND ZOR_KRN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dptrc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dptrcfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dptrcdump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dptrcstk.cpp
)

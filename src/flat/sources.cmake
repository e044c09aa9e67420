list(APPEND ZOR_KRN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/zorparam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zorparamtab.cpp
)

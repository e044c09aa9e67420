list(APPEND ZOR_SI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sixxsel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sixxselp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sixxsels.cpp
)

# The vezov start-up trace, the checked copies and the national-language
# hooks belong to the UTF-16 layer.
list(APPEND ZOR_U16_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vezovtrc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zormemchk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nlsmchk.cpp
)

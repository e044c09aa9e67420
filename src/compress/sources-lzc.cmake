# LZC method, segment CRCs, trace sink, hex dump and file test drivers.
list(APPEND ZOR_CS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cslzc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cscrc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csseg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cstrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cstest.cpp)

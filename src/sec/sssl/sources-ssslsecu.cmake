list(APPEND ZOR_SEC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssslsecu.cpp ${CMAKE_CURRENT_LIST_DIR}/ssslsecuio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssslsecunb.cpp)

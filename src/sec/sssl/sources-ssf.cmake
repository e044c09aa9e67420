list(APPEND ZOR_SEC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssfsup.cpp ${CMAKE_CURRENT_LIST_DIR}/ssftext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssslhost.cpp ${CMAKE_CURRENT_LIST_DIR}/ssslxxi.cpp ${CMAKE_CURRENT_LIST_DIR}/sssltab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssslset.cpp ${CMAKE_CURRENT_LIST_DIR}/ssslcred.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssslcache.cpp ${CMAKE_CURRENT_LIST_DIR}/ssslnet.cpp)

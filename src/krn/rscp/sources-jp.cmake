# Japanese multibyte helpers and the F1 code-page classifier.
list(APPEND ZOR_RSCP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rscpjp.cpp)
list(APPEND ZOR_RSCP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rscpf1.cpp)
list(APPEND ZOR_RSCP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rscpcf1.cpp)
list(APPEND ZOR_RSCP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rscpcsct1.cpp)

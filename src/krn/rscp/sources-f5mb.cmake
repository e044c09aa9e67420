# Unpacking of the built-in multibyte maps and the Unicode map rows.
list(APPEND ZOR_RSCP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rscpf5mb.cpp)

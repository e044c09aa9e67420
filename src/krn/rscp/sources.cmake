list(APPEND ZOR_RSCP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rscphook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscperr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpmc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpmc5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscplkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpf5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpllow.cpp
)

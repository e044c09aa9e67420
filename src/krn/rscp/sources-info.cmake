# Process code page, locales, language lists, code-page names, information
# and status dump, converter diagnostics.
list(APPEND ZOR_RSCP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rscplcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscploc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscplc2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscplmig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpncpn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpimi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpcdiag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpcdusr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpcdpic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rscpf1need.cpp
)

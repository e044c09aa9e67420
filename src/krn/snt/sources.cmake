list(APPEND ZOR_SNT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sntxxmft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sntxxmftparse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sntxxmftutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sntxxmftsign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sntxxmftver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sntxxmfttsa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sntverinfo.cpp)

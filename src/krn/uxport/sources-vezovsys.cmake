# UTF-16 wrappers of system calls and the ICU run-time loader belong to the
# UTF-16 layer; the XDR wrapper needs the transport-independent RPC library.
list(APPEND ZOR_U16_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vezov0.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vezov1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vezov2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vezov3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vezov4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vezov5.cpp
)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZOR_TIRPC REQUIRED IMPORTED_TARGET GLOBAL libtirpc)
list(APPEND ZOR_U16_LIBS PkgConfig::ZOR_TIRPC)

# Archive tool spine: application object, options, file lists, option
# checks, messages, log managers and exceptions.
list(APPEND ZOR_ARCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/apprun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/except.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filelist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logman.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optcheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userinfo.cpp)

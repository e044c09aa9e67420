# Archive format, entry objects, file streams, file-system layer and the
# create/extract/list/merge/scan commands.
list(APPEND ZOR_ARCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archglue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exttarget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filestream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filesys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listmerge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runguard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signing.cpp
)

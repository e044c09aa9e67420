# cmake --install <build dir> [--prefix <dir>]: what an installed tree holds.
#   bin/                      zormuv, zcp, zcs
#   lib/                      the static libraries, libzorcrypto.so
#   include/zormuv/<library>/ the headers of each library's folders
#   lib/cmake/Zormuv/         the package (find_package(Zormuv)), with the
#                             imported targets Zormuv::<library>
#   share/man/man1/zormuv.1   the tool's manual page
include(CMakePackageConfigHelpers)

set(ZOR_INSTALL_LIBS zoru16 zorkrn zorcs zorrscp zorsec zorsnt zorsi zorni zorarch)
set(ZOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zormuv)

foreach(prog zormuv zcp zcs)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET zorcrypto)
  install(TARGETS zorcrypto EXPORT ZormuvTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# A folder shared by two libraries (krn/uxport) goes with the first.
set(installed_dirs)
foreach(lib ${ZOR_INSTALL_LIBS})
  install(TARGETS ${lib} EXPORT ZormuvTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  get_target_property(dirs ${lib} ZOR_HEADER_DIRS)
  foreach(d ${dirs})
    if(NOT d IN_LIST installed_dirs)
      list(APPEND installed_dirs ${d})
      install(DIRECTORY ${d}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zormuv/${lib}
        FILES_MATCHING PATTERN "*.h")
    endif()
  endforeach()
endforeach()

install(EXPORT ZormuvTargets NAMESPACE Zormuv:: DESTINATION ${ZOR_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZormuvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZormuvConfig.cmake INSTALL_DESTINATION ${ZOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZormuvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZormuvConfig.cmake ${PROJECT_BINARY_DIR}/ZormuvConfigVersion.cmake
  DESTINATION ${ZOR_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/doc/zormuv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

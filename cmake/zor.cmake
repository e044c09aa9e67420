# Common compile settings and small helpers for the project's targets.

include(GNUInstallDirs)

set(ZOR_WARNINGS -Wall -Wextra)
# The sanitizer builds carry line tables (-g1), which is what their reports
# name (function, file and line of every frame, found through the frame
# pointers); full debug info would double what the compiler writes.
if(ZOR_SANITIZE OR ZOR_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The fuzz build is clang's: a value cut by an implicit conversion to a
  # narrower integer (a length or count that no longer fits) ends the run as
  # an overflow or a bad shift does.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize=implicit-integer-truncation
                        -fno-sanitize-recover=implicit-integer-truncation)
    add_link_options(-fsanitize=implicit-integer-truncation)
  endif()
endif()
if(ZOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()

# zor_library(<name> <variable holding the sources> <include dirs...>)
# Defines one static library per subsystem. A subsystem whose folders hold no
# sources yet becomes an interface target so that dependents still configure.
function(zor_library name srcvar)
  set(dirs ${ARGN})
  # Installed, the headers of the folders are in include/zormuv/<name>
  # (cmake/zorinstall.cmake); the folders are kept for that step.
  set(build_dirs)
  foreach(d ${dirs})
    list(APPEND build_dirs $<BUILD_INTERFACE:${d}>)
  endforeach()
  set(installed_dir $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zormuv/${name}>)
  if(${srcvar})
    add_library(${name} STATIC ${${srcvar}})
    target_include_directories(${name} PUBLIC ${build_dirs} ${installed_dir})
    target_compile_options(${name} PRIVATE ${ZOR_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${build_dirs} ${installed_dir})
  endif()
  set_property(TARGET ${name} PROPERTY ZOR_HEADER_DIRS ${dirs})
endfunction()

# zor_link(<name> <libs...>): link with the right keyword for either kind of target.
function(zor_link name)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# zor_lean_start(<target>): a tool that scripts start once per file or per
# conversion links the C++ run-time in, so that the loader maps and binds
# only the C library at each start (the sanitizer builds keep the shared
# run-time their interceptors expect). In the ASan/UBSan build such a tool is
# linked position dependent: the sanitizers give every check a record of
# where it stands, and in a position-independent program each of the
# hundreds of thousands of pointers in those records is relocated at each
# start (a third of what a short run cost), while here the linker fills them.
function(zor_lean_start target)
  if(NOT ZOR_SANITIZE AND NOT ZOR_TSAN AND NOT ZOR_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,-O1 -Wl,--as-needed)
  elseif(ZOR_SANITIZE AND NOT ZOR_FUZZ)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

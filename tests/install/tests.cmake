# The install step: cmake --install into a temporary prefix, then a program
# outside the tree (consumer/) configured with find_package(Zormuv) against
# that prefix, built and run; the installed tool and manual page are checked.
# Only in the normal build: the README describes it, and the static
# libraries of a sanitizer build need the sanitizer run-time in every
# program that links them.
if(NOT ZOR_SANITIZE AND NOT ZOR_TSAN)
  zor_pytest(install_consumer ${ZOR_TEST_DIR}/test_install.py)
  set_tests_properties(install_consumer PROPERTIES TIMEOUT 300)
  set_property(TEST install_consumer APPEND PROPERTY ENVIRONMENT "ZOR_CMAKE=${CMAKE_COMMAND}"
    "ZOR_CXX=${CMAKE_CXX_COMPILER}" "ZOR_C=${CMAKE_C_COMPILER}")
endif()

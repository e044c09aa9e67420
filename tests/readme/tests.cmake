# The README's commands, taken from README.md and run as printed from the top
# of a built tree: the example of the set-up command, the job table, every
# shell block (archive names with blanks, the install and the program built
# against it, the SSL adapter example). The signing example has its own test
# (sign_readme); the set-up and test commands themselves are what CI runs.
# Only in the normal build: the README describes it, and the static
# libraries of a sanitizer build need the sanitizer run-time in every
# program that links them.
if(NOT ZOR_SANITIZE AND NOT ZOR_TSAN)
  zor_pytest(readme_commands ${ZOR_TEST_DIR}/test_readme_commands.py)
  set_tests_properties(readme_commands PROPERTIES TIMEOUT 600)
endif()

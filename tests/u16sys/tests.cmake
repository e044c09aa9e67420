zor_gtest(u16sys_test
  SOURCES ${ZOR_TEST_DIR}/vezov_fs_test.cpp ${ZOR_TEST_DIR}/vezov_db_test.cpp ${ZOR_TEST_DIR}/vezov_icu_test.cpp
  LIBS zoru16)

# The ICU loader looks for the 3.4 libraries; the installed ICU stands in
# for them through shim libraries whose 3.4-suffixed entry points jump to
# the installed functions. ok/ holds a complete set with a link to the
# installed data library, nosym/ a common library that lacks one function.
find_package(ICU COMPONENTS uc i18n data)
if(ICU_FOUND)
  string(REGEX MATCH "^[0-9]+" zor_icu_major "${ICU_VERSION}")
  set(zor_shim_root ${CMAKE_CURRENT_BINARY_DIR}/u16sys-icu)
  set(zor_uxport ${PROJECT_SOURCE_DIR}/src/krn/uxport)
  function(zor_icu_shim target dir outname icu defs)
    add_library(${target} SHARED ${ZOR_TEST_DIR}/icushim.S)
    target_compile_definitions(${target} PRIVATE ICUVER=${zor_icu_major} ${defs})
    set_source_files_properties(${ZOR_TEST_DIR}/icushim.S PROPERTIES LANGUAGE ASM)
    target_include_directories(${target} PRIVATE ${zor_uxport})
    target_link_libraries(${target} PRIVATE ${icu})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${outname} SUFFIX ".so.34" PREFIX "lib"
      LINKER_LANGUAGE CXX
      LIBRARY_OUTPUT_DIRECTORY ${zor_shim_root}/${dir})
  endfunction()
  enable_language(ASM)
  zor_icu_shim(u16sys_shim_uc ok icuuc ICU::uc "")
  zor_icu_shim(u16sys_shim_i18n ok icui18n ICU::i18n SHIM_I18N)
  zor_icu_shim(u16sys_shim_uc_nosym nosym icuuc ICU::uc "")
  # The same common library with one entry point kept out of the exports.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/u16sys-nosym.map "{ global: *; local: ubidi_close_3_4; };\n")
  target_link_options(u16sys_shim_uc_nosym PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/u16sys-nosym.map)
  # A complete common library beside an i18n library that lacks one
  # transliteration entry point.
  zor_icu_shim(u16sys_shim_uc_i18nnosym i18nnosym icuuc ICU::uc "")
  zor_icu_shim(u16sys_shim_i18n_nosym i18nnosym icui18n ICU::i18n SHIM_I18N)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/u16sys-i18nnosym.map "{ global: *; local: utrans_openIDs_3_4; };\n")
  target_link_options(u16sys_shim_i18n_nosym PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/u16sys-i18nnosym.map)
  get_target_property(zor_icudata ICU::data IMPORTED_LOCATION)
  if(NOT zor_icudata)
    set(zor_icudata ${ICU_DATA_LIBRARY})
  endif()
  file(REAL_PATH ${zor_icudata} zor_icudata_real)
  file(MAKE_DIRECTORY ${zor_shim_root}/ok)
  file(CREATE_LINK ${zor_icudata_real} ${zor_shim_root}/ok/libicudata.so.34 SYMBOLIC)

  add_executable(u16sys_icuprobe ${ZOR_TEST_DIR}/icuprobe.cpp)
  target_compile_options(u16sys_icuprobe PRIVATE ${ZOR_WARNINGS})
  target_link_libraries(u16sys_icuprobe PRIVATE zoru16)
  set_target_properties(u16sys_icuprobe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${zor_shim_root})
  add_dependencies(u16sys_icuprobe u16sys_shim_uc u16sys_shim_i18n u16sys_shim_uc_nosym
    u16sys_shim_uc_i18nnosym u16sys_shim_i18n_nosym)
  zor_pytest(u16sys_icu_loader ${ZOR_TEST_DIR}/test_icu_loader.py)
  set_property(TEST u16sys_icu_loader APPEND PROPERTY ENVIRONMENT
    "ZOR_ICU_PROBE=$<TARGET_FILE:u16sys_icuprobe>" "ZOR_ICU_SHIM_DIR=${zor_shim_root}"
    "ZOR_ICU_VERSION=${ICU_VERSION}")
endif()

list(APPEND ZOR_CS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/csif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cslzhc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cslzhd.cpp
)
# The decoder's table set-up and symbol loop gain from the loop vectorizer
# and unrolling of -O3 (counting code lengths, filling tables); optimized
# builds only, debug builds stay as they are.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/cslzhd.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<CONFIG:Release,RelWithDebInfo>:-O3>")

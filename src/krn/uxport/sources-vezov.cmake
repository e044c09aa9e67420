# The vezov start-up trace and checked copies belong to the UTF-16 layer.
list(APPEND ZOR_U16_SOURCES ${CMAKE_CURRENT_LIST_DIR}/vezovtrc.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/records.cmake)

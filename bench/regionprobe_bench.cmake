target_link_libraries(${_name} PRIVATE app_connection_screens
    corvalen_node_farm)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})

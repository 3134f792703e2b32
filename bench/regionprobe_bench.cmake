target_link_libraries(${_name} PRIVATE app_connection app_service app_foundation app_account app_shell app_content
    app_plans corvalen_node_farm)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})

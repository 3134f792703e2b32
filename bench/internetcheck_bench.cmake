target_link_libraries(${_name} PRIVATE app_connection app_service app_foundation app_account app_shell app_content
    app_plans)

target_link_libraries(menus_bench PRIVATE app_shell app_foundation app_account app_connection app_plans app_service
                                         app_content platform toolkit Qt6::Widgets)

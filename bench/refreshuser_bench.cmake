target_link_libraries(refreshuser_bench PRIVATE app_account app_plans app_shell app_connection app_content app_service
                                                app_foundation corvalen_demoservice platform toolkit Qt6::Widgets)

target_link_libraries(faqpage_bench PRIVATE app_shell app_connection app_foundation app_account app_plans app_service
                                                app_content platform toolkit Qt6::Widgets)

target_link_libraries(shareqr_bench PRIVATE app_content app_shell app_foundation app_account app_connection app_plans
                                           app_service platform toolkit Qt6::Widgets)

target_link_libraries(shareqr_bench PRIVATE app_shell
                                           app_service platform toolkit Qt6::Widgets)

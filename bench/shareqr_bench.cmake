target_link_libraries(shareqr_bench PRIVATE app_subsystems
                                           app_service platform toolkit Qt6::Widgets)

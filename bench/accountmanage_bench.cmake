target_link_libraries(accountmanage_bench PRIVATE app_shell
                                                 platform toolkit Qt6::Widgets)

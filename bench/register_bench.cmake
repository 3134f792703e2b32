target_link_libraries(register_bench PRIVATE app_shell
                                             platform toolkit corvalen_demoservice Qt6::Widgets)

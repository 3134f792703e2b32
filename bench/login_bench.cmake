target_link_libraries(login_bench PRIVATE app_shell
                                          corvalen_demoservice platform toolkit Qt6::Widgets)

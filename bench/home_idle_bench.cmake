target_link_libraries(home_idle_bench PRIVATE app_shell
                                              platform toolkit Qt6::Widgets)

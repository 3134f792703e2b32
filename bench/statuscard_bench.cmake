target_link_libraries(statuscard_bench PRIVATE app_shell
                                              platform toolkit Qt6::Widgets)

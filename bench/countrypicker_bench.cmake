target_link_libraries(countrypicker_bench PRIVATE app_shell
                                                platform toolkit Qt6::Widgets)

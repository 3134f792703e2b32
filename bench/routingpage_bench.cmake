target_link_libraries(routingpage_bench PRIVATE app_shell
                                                app_shell platform toolkit Qt6::Widgets)

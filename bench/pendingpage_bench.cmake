target_link_libraries(pendingpage_bench PRIVATE app_shell
                                                platform toolkit corvalen_demoservice Qt6::Widgets)

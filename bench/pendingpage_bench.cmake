target_link_libraries(pendingpage_bench PRIVATE app_subsystems
                                                app_subsystems platform toolkit corvalen_demoservice Qt6::Widgets)

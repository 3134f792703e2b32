target_link_libraries(login_bench PRIVATE app_subsystems
                                          app_subsystems corvalen_demoservice platform toolkit Qt6::Widgets)

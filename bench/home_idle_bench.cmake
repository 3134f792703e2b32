target_link_libraries(home_idle_bench PRIVATE app_subsystems
                                              app_subsystems platform toolkit Qt6::Widgets)

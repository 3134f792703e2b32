target_link_libraries(menupage_bench PRIVATE app_subsystems
                                             app_subsystems platform toolkit Qt6::Widgets)

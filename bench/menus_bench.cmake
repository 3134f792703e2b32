target_link_libraries(menus_bench PRIVATE app_subsystems
                                         app_subsystems platform toolkit Qt6::Widgets)

target_link_libraries(accountmanage_bench PRIVATE app_subsystems
                                                 app_subsystems platform toolkit Qt6::Widgets)

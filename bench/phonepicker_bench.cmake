target_link_libraries(phonepicker_bench PRIVATE app_subsystems
                                               app_subsystems platform toolkit Qt6::Widgets)

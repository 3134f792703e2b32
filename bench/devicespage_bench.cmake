target_link_libraries(devicespage_bench PRIVATE app_shell
                                                 platform toolkit Qt6::Widgets)

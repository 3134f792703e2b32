target_link_libraries(refreshuser_bench PRIVATE app_shell
                                                app_foundation corvalen_demoservice platform toolkit Qt6::Widgets)

target_link_libraries(refreshuser_bench PRIVATE app_state
                                                corvalen_demoservice platform toolkit Qt6::Widgets)

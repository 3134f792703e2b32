target_link_libraries(routingpage_bench PRIVATE app_connection_screens
                                                platform toolkit Qt6::Widgets)

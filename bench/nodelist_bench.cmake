target_link_libraries(nodelist_bench PRIVATE app_connection_screens
                                             platform toolkit Qt6::Widgets)

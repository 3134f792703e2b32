target_link_libraries(htmlview_bench PRIVATE app_ui
                                             platform toolkit Qt6::Widgets)

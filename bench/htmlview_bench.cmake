target_link_libraries(htmlview_bench PRIVATE app_shell
                                             app_service platform toolkit Qt6::Widgets)

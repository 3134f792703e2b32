target_link_libraries(menus_bench PRIVATE app_shell
                                         platform toolkit Qt6::Widgets)

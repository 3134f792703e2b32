target_link_libraries(menupage_bench PRIVATE app_shell
                                             platform toolkit Qt6::Widgets)

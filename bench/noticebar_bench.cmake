target_link_libraries(noticebar_bench PRIVATE app_shell
                                              platform toolkit Qt6::Widgets)

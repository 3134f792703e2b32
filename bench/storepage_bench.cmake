target_link_libraries(storepage_bench PRIVATE app_shell
                                              platform toolkit Qt6::Widgets)

target_link_libraries(phonepicker_bench PRIVATE app_shell
                                               platform toolkit Qt6::Widgets)

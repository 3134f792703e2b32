target_link_libraries(languageswitch_bench PRIVATE app_shell
                                                platform toolkit Qt6::Widgets)

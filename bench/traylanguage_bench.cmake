target_link_libraries(traylanguage_bench PRIVATE app_shell
                                                 platform toolkit Qt6::Widgets)

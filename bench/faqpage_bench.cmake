target_link_libraries(faqpage_bench PRIVATE app_shell
                                                platform toolkit Qt6::Widgets)

target_link_libraries(shareqr_bench PRIVATE app_content_screens
                                           platform toolkit Qt6::Widgets)

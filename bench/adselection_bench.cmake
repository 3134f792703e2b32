target_link_libraries(adselection_bench PRIVATE app_shell platform toolkit Qt6::Widgets)

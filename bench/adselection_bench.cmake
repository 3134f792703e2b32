target_link_libraries(adselection_bench PRIVATE app_state platform toolkit Qt6::Widgets)

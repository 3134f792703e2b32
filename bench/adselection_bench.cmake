target_link_libraries(adselection_bench PRIVATE app_subsystems platform toolkit Qt6::Widgets)

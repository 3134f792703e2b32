target_link_libraries(navigation_bench PRIVATE toolkit Qt6::Widgets)

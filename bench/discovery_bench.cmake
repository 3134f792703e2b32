target_link_libraries(discovery_bench PRIVATE app_service platform Qt6::Widgets Qt6::Network QCoro6::Core)

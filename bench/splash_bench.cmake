target_link_libraries(splash_bench PRIVATE Qt6::Core corvalen_demoservice app_foundation)
add_dependencies(splash_bench Corvalen demo-service seed_secure)

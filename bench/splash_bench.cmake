target_link_libraries(splash_bench PRIVATE Qt6::Core)
add_dependencies(splash_bench Corvalen demo-service)

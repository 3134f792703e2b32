target_link_libraries(startup_bench PRIVATE Qt6::Core)
add_dependencies(startup_bench Corvalen)

target_link_libraries(startup_bench PRIVATE Qt6::Core)
target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(startup_bench Corvalen)

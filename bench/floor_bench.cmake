target_link_libraries(floor_bench PRIVATE Qt6::Core Qt6::DBus)
target_include_directories(floor_bench PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(floor_bench Corvalen corvalen-floor)

target_link_libraries(startup_bench PRIVATE Qt6::Core)
target_compile_definitions(startup_bench PRIVATE CORVALEN_BUNDLE_DIR="${CORVALEN_BUNDLE_DIR}")
add_dependencies(startup_bench Corvalen)

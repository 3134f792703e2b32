target_link_libraries(splash_bench PRIVATE Qt6::Core)
target_compile_definitions(splash_bench PRIVATE CORVALEN_BUNDLE_DIR="${CORVALEN_BUNDLE_DIR}"
    CORVALEN_DEMO_SERVICE="$<TARGET_FILE:demo-service>")
add_dependencies(splash_bench Corvalen demo-service)

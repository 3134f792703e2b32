target_link_libraries(${_name} PRIVATE corvalen_host nlohmann_json::nlohmann_json)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(${_name} PRIVATE
    VPN_BENCH_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    VPN_BENCH_BUNDLE_DIR="${CORVALEN_BUNDLE_DIR}")
add_dependencies(${_name} packettunnel_standin core_standin)

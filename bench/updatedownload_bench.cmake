target_link_libraries(${_name} PRIVATE app_shell app_connection app_foundation app_account app_plans app_service
                                       app_content corvalen_host corvalen_demoservice platform toolkit)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(${_name} PRIVATE
    UPDATE_BENCH_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    UPDATE_BENCH_BUNDLE_DIR="${CORVALEN_BUNDLE_DIR}")
add_dependencies(${_name} helper_standin core_standin)

target_link_libraries(${_name} PRIVATE app_shell
                                       corvalen_host corvalen_demoservice platform toolkit)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(${_name} helper_standin core_standin)

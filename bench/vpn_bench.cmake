target_link_libraries(${_name} PRIVATE corvalen_host nlohmann_json::nlohmann_json)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(${_name} packettunnel_standin core_standin)

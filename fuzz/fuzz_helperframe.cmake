# Only the pure frame reading: no socket, no thread.
target_sources(fuzz_helperframe PRIVATE
    ${PROJECT_SOURCE_DIR}/platform/privileged/helperframe.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_helperframe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_helperframe PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

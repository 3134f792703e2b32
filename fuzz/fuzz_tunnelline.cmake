# Only the pure line reading: no socket, no event loop.
target_sources(fuzz_tunnelline PRIVATE
    ${PROJECT_SOURCE_DIR}/platform/tunnel/tunnelline.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_tunnelline PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_tunnelline PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

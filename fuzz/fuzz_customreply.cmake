# Only the frame code: no sockets, no event loop.
target_sources(fuzz_customreply PRIVATE ${PROJECT_SOURCE_DIR}/app/service/customframe.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_customreply PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_customreply PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

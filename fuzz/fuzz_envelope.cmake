# Only the pure reply reading: no client, no event loop.
target_sources(fuzz_envelope PRIVATE ${PROJECT_SOURCE_DIR}/app/service/apienvelope.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_envelope PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_envelope PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

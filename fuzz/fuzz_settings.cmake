# The settings reader and the bounded JSON parse: plain Qt Core, no event loop.
target_sources(fuzz_settings PRIVATE ${PROJECT_SOURCE_DIR}/platform/settings/settings.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_settings PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_settings PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

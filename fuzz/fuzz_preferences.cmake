# The preferences file reader, its private-file helpers and the bounded JSON parse: plain Qt
# Core; nothing written, so no event loop.
target_sources(fuzz_preferences PRIVATE ${PROJECT_SOURCE_DIR}/platform/preferences/jsonpreferencesstore.cpp
    ${PROJECT_SOURCE_DIR}/platform/preferences/preferencesstore.cpp
    ${PROJECT_SOURCE_DIR}/platform/privatefiles/privatefile.cpp
    ${PROJECT_SOURCE_DIR}/platform/privatefiles/backgroundwriter.cpp
    ${PROJECT_SOURCE_DIR}/platform/appframework/privatedir.cpp
    ${PROJECT_SOURCE_DIR}/platform/settings/settings.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_preferences PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_preferences PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)

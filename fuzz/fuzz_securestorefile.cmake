# The secure store's file parse and the bounded JSON parse: plain Qt Core, no event loop.
target_sources(fuzz_securestorefile PRIVATE
    ${PROJECT_SOURCE_DIR}/platform/securekeystore/securestorefile.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_securestorefile PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_securestorefile PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

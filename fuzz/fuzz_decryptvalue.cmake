# The secure store's cipher alone (and the settings it takes its key from): the store
# around it is coroutine code.
target_sources(fuzz_decryptvalue PRIVATE ${PROJECT_SOURCE_DIR}/app/foundation/securecipher.cpp
    ${PROJECT_SOURCE_DIR}/app/foundation/libcrypto.cpp
    ${PROJECT_SOURCE_DIR}/platform/settings/settings.cpp ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_decryptvalue PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_decryptvalue PRIVATE Qt6::Core nlohmann_json::nlohmann_json OpenSSL::Crypto ${CMAKE_DL_LIBS})

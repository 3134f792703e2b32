# The record readers alone, with their two links to the app's values (the language and the
# switch test) supplied by recordseams.cpp: the stores behind those are coroutine code.
target_sources(${_name} PRIVATE
    ${PROJECT_SOURCE_DIR}/app/foundation/servertime.cpp
    ${PROJECT_SOURCE_DIR}/app/foundation/records.cpp
    ${PROJECT_SOURCE_DIR}/app/foundation/userrecord.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recordseams.cpp)
target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${_name} PRIVATE Qt6::Core nlohmann_json::nlohmann_json)

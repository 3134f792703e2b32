# Only the reply reader: no sockets, no event loop.
target_sources(fuzz_httpreply PRIVATE ${PROJECT_SOURCE_DIR}/app/service/httpreplyparser.cpp)
target_include_directories(fuzz_httpreply PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_httpreply PRIVATE Qt6::Core)

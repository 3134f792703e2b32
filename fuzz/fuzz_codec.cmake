# The codec alone: the rest of the toolkit holds coroutine code this compiler cannot build.
target_sources(fuzz_codec PRIVATE ${PROJECT_SOURCE_DIR}/toolkit/codec/standardcodec.cpp)
target_include_directories(fuzz_codec PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_codec PRIVATE Qt6::Core)

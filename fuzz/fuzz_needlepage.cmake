# The pointer-page text reading alone; the fetch around it is coroutine code.
target_sources(fuzz_needlepage PRIVATE ${PROJECT_SOURCE_DIR}/app/service/discovery/needletext.cpp)
target_include_directories(fuzz_needlepage PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_needlepage PRIVATE Qt6::Core)

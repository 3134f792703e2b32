# The launch-request line and app-link check that a second launch hands over.
target_sources(fuzz_applink PRIVATE ${PROJECT_SOURCE_DIR}/platform/appframework/launchrequest.cpp)
target_include_directories(fuzz_applink PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_applink PRIVATE Qt6::Core)

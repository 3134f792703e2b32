# The HTML pre-pass, the web-contents reply reading and the picture decoding alone; the
# fetches around them are coroutine code.
find_package(LibXml2 REQUIRED)
target_sources(fuzz_htmlcontent PRIVATE
    ${PROJECT_SOURCE_DIR}/app/content/state/htmlprepass.cpp
    ${PROJECT_SOURCE_DIR}/app/content/state/htmlprepass_bounds.cpp
    ${PROJECT_SOURCE_DIR}/app/content/state/htmlstyle.cpp
    ${PROJECT_SOURCE_DIR}/app/content/state/webcontentsreply.cpp
    ${PROJECT_SOURCE_DIR}/app/content/state/imagedecode.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/json/boundedjson.cpp)
target_include_directories(fuzz_htmlcontent PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_htmlcontent PRIVATE Qt6::Gui Qt6::Network QCoro6::Core nlohmann_json::nlohmann_json LibXml2::LibXml2)

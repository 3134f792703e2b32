# corvalen_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels>] [TIMEOUT <s>])
# One GoogleTest executable per behaviour, run offscreen by CTest.
function(corvalen_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} corvalen_testsupport GTest::gtest GTest::gmock corvalen_warnings)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVALEN_SETTINGS=;QT_LOGGING_RULES=*.debug=false"
        LABELS "${ARG_LABELS}")
endfunction()

# The screen check's driver: one program that opens every screen of the app (the table in
# screentable.cpp) and checks what it draws; one CTest entry per brand and language, so
# that the four run side by side.
add_executable(screen_check driver_test.cpp screentable.cpp screentable.h driverchecks.cpp driverchecks.h)
_corvalen_test_link(screen_check screencheck_checks
    app_shell
    platform corvalen_demoservice discovery_testsupport)
foreach(_brand corvalen ruvo)
    foreach(_language en zh_hans)
        set(_entry screen_check_${_brand}_${_language})
        add_test(NAME ${_entry}
            COMMAND screen_check --corvalen_test=${_entry} --corvalen_source=tests/screencheck/driver_test.cpp
                    --gtest_filter=*/${_brand}_${_language})
        math(EXPR _limit "300 * ${CORVALEN_TEST_TIMEOUT_SCALE}")
        set_tests_properties(${_entry} PROPERTIES
            TIMEOUT ${_limit}
            ENVIRONMENT "${_CORVALEN_TEST_ENVIRONMENT}"
            LABELS screencheck)
        corvalen_isolate_tests(${_entry})
    endforeach()
endforeach()

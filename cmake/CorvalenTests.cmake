# corvalen_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels>] [TIMEOUT <s>])
#
# Each name is one CTest entry, run offscreen. The tests of one folder share one executable
# (tests_<folder>): a GoogleTest executable per test cost a link and a moc unit each, and
# the linking alone took a sixth of a cold build. The entry runs only the tests defined in
# its own sources (testmain.cpp's --corvalen_test and --corvalen_source), under its own
# application name, so files and settings stay apart as with one executable per test.
#
# `name` stays a target, so that a folder can still add to it:
#   - add_dependencies(<name> ...): the folder's executable waits for them too;
#   - target_compile_definitions/options(<name> ...) or include folders: its sources then
#     compile in <name> itself (an object library linked into the executable), alone;
#   - target_link_libraries(<name> ...): linked into the folder's executable.
# Plain sources compile in the executable; in a unity build, those on
# CORVALEN_TEST_UNITY_SOURCES in batches (a test file spends most of its 10-25 s in the
# Qt, QCoro and GoogleTest headers). A file joins the list once its file-local names are
# its own within the folder: the files of a batch share one anonymous namespace. A file
# not on the list compiles alone, so a new test never breaks a batch.
#
# A test that needs an executable of its own (another main, flags for the whole program)
# goes on CORVALEN_TEST_ALONE.
set(CORVALEN_TEST_ALONE "" CACHE STRING "Tests that build as executables of their own")
set(CORVALEN_TEST_UNITY_SOURCES
    tests/app/account/inapp/accountdeletion_test.cpp
    tests/app/account/inapp/accountmanagepage_test.cpp
    tests/app/account/inapp/accountprompt_test.cpp
    tests/app/account/inapp/adminrestore_test.cpp
    tests/app/account/inapp/contactchange_test.cpp
    tests/app/account/inapp/devicespage_test.cpp
    tests/app/account/inapp/emailsection_test.cpp
    tests/app/account/inapp/guestmode_test.cpp
    tests/app/account/inapp/loginpage_test.cpp
    tests/app/account/inapp/myaccountpage_test.cpp
    tests/app/account/inapp/passwordsection_test.cpp
    tests/app/account/inapp/phoneinput_test.cpp
    tests/app/account/inapp/phonesection_test.cpp
    tests/app/account/inapp/recoverusername_test.cpp
    tests/app/account/inapp/registerpage_test.cpp
    tests/app/account/inapp/sendcodepage_test.cpp
    tests/app/account/inapp/signin_flow_test.cpp
    tests/app/account/inapp/signin_secrets_test.cpp
    tests/app/account/inapp/signin_test.cpp
    tests/app/account/inapp/signup_test.cpp
    tests/app/account/inapp/usermodel_tree_test.cpp
    tests/app/account/inapp/verificationcodes_test.cpp
    tests/app/account/state/demo_options_test.cpp
    tests/app/account/state/deviceregistration_test.cpp
    tests/app/account/state/discovery_usertoken_test.cpp
    tests/app/account/state/endpoints_test.cpp
    tests/app/account/state/inputrules_test.cpp
    tests/app/account/state/l10n_translation_test.cpp
    tests/app/account/state/usermodel_rules_test.cpp
    tests/app/account/state/usermodel_service_test.cpp
    tests/app/connection/inapp/connecttoggle_test.cpp
    tests/app/connection/inapp/dnsfasttest_test.cpp
    tests/app/connection/inapp/networkrepair_test.cpp
    tests/app/connection/inapp/nodedialogs_test.cpp
    tests/app/connection/inapp/nodeselector_test.cpp
    tests/app/connection/inapp/nodelistpage_test.cpp
    tests/app/connection/inapp/regionselection_test.cpp
    tests/app/connection/inapp/routingpage_test.cpp
    tests/app/connection/state/countrystate_test.cpp
    tests/app/connection/state/country_test.cpp
    tests/app/connection/state/internetcheck_test.cpp
    tests/app/connection/state/nodemodel_test.cpp
    tests/app/connection/state/routing_config_test.cpp
    tests/app/connection/state/routing_test.cpp
    tests/app/connection/state/splitrules_test.cpp
    tests/app/connection/state/vpnservice_test.cpp
    tests/app/content/inapp/adselection_test.cpp
    tests/app/content/inapp/adview_test.cpp
    tests/app/content/inapp/checkin_test.cpp
    tests/app/content/inapp/config_remote_test.cpp
    tests/app/content/inapp/faqpage_test.cpp
    tests/app/content/inapp/htmldialog_test.cpp
    tests/app/content/inapp/htmlview_test.cpp
    tests/app/content/inapp/pagetour_test.cpp
    tests/app/content/inapp/pointsredeem_test.cpp
    tests/app/content/inapp/sharehistorypage_test.cpp
    tests/app/content/inapp/sharepage_test.cpp
    tests/app/content/inapp/sharesheet_test.cpp
    tests/app/content/inapp/startpage_test.cpp
    tests/app/content/inapp/topsites_test.cpp
    tests/app/content/state/adload_test.cpp
    tests/app/content/state/imageloader_test.cpp
    tests/app/content/state/webcontents_fetch_test.cpp
    tests/app/content/state/webcontents_rules_test.cpp
    tests/app/foundation/build_assets_test.cpp
    tests/app/foundation/buildvalues_test.cpp
    tests/app/foundation/countrynames_test.cpp
    tests/app/foundation/records_access_test.cpp
    tests/app/foundation/records_time_test.cpp
    tests/app/foundation/records_user_test.cpp
    tests/app/foundation/securecipher_test.cpp
    tests/app/foundation/securestore_test.cpp
    tests/app/foundation/store_keyvaluestore_test.cpp
    tests/app/foundation/versiontests_test.cpp
    tests/app/plans/inapp/checkout_test.cpp
    tests/app/plans/inapp/coupons_test.cpp
    tests/app/plans/inapp/myplanspage_test.cpp
    tests/app/plans/inapp/notice_icons_test.cpp
    tests/app/plans/inapp/ordertotals_test.cpp
    tests/app/plans/inapp/paymentpending_test.cpp
    tests/app/plans/inapp/paymentstatus_test.cpp
    tests/app/plans/inapp/plancards_test.cpp
    tests/app/plans/inapp/planlist_test.cpp
    tests/app/plans/inapp/plans_screens_test.cpp
    tests/app/plans/inapp/planupgrade_test.cpp
    tests/app/plans/inapp/redeem_test.cpp
    tests/app/plans/inapp/storepage_test.cpp
    tests/app/plans/planexpired_test.cpp
    tests/app/plans/planstatus_test.cpp
    tests/app/plans/state/accessmodel_test.cpp
    tests/app/plans/state/planprice_test.cpp
    tests/app/plans/state/planswitch_test.cpp
    tests/app/plans/state/storemodel_test.cpp
    tests/app/plans/state/upgraderequests_test.cpp
    tests/app/service/api_core_test.cpp
    tests/app/service/api_custom_limits_test.cpp
    tests/app/service/api_custom_test.cpp
    tests/app/service/api_errors_test.cpp
    tests/app/service/api_exchange_test.cpp
    tests/app/service/api_get_test.cpp
    tests/app/service/api_post_test.cpp
    tests/app/service/api_untrusted_json_test.cpp
    tests/app/service/config_featureswitch_test.cpp
    tests/app/service/discovery/discovery_choice_test.cpp
    tests/app/service/discovery/discovery_demo_test.cpp
    tests/app/service/discovery/discovery_hoststatus_test.cpp
    tests/app/service/discovery/discovery_hubreport_test.cpp
    tests/app/service/discovery/discovery_needle_test.cpp
    tests/app/service/discovery/discovery_needletext_test.cpp
    tests/app/service/discovery/discovery_ranking_test.cpp
    tests/app/service/discovery/discovery_rootcert_test.cpp
    tests/app/service/discovery/discovery_search_test.cpp
    tests/app/service/discovery/discovery_summary_test.cpp
    tests/app/service/launchparameters_test.cpp
    tests/app/shell/aboutpage_test.cpp
    tests/app/shell/analytics_test.cpp
    tests/app/shell/approot_test.cpp
    tests/app/shell/appswitch_test.cpp
    tests/app/shell/background_run_test.cpp
    tests/app/shell/busyscope_test.cpp
    tests/app/shell/configuredmenus_test.cpp
    tests/app/shell/countrypage_test.cpp
    tests/app/shell/deeplink_test.cpp
    tests/app/shell/diagnostics_test.cpp
    tests/app/shell/dialogs_test.cpp
    tests/app/shell/gotoroute_test.cpp
    tests/app/shell/homenotice_test.cpp
    tests/app/shell/homepage_test.cpp
    tests/app/shell/homeviews_test.cpp
    tests/app/shell/hostrecheck_dialogs_test.cpp
    tests/app/shell/hostrecheck_flow_test.cpp
    tests/app/shell/languagepage_test.cpp
    tests/app/shell/launch_reset_test.cpp
    tests/app/shell/linkopening_test.cpp
    tests/app/shell/localnotifications_test.cpp
    tests/app/shell/log_files_test.cpp
    tests/app/shell/log_service_test.cpp
    tests/app/shell/look_test.cpp
    tests/app/shell/menupages_test.cpp
    tests/app/shell/pageframe_test.cpp
    tests/app/shell/readability_test.cpp
    tests/app/shell/registry_markers_test.cpp
    tests/app/shell/registry_test.cpp
    tests/app/shell/resume_test.cpp
    tests/app/shell/routes_test.cpp
    tests/app/shell/screenview_app_test.cpp
    tests/app/shell/settingspage_test.cpp
    tests/app/shell/splashsequence_test.cpp
    tests/app/shell/startup_errors_test.cpp
    tests/app/shell/startup_test.cpp
    tests/app/shell/startup_vpn_test.cpp
    tests/app/shell/translationkeys_test.cpp
    tests/app/shell/tray_test.cpp
    tests/app/shell/updatecheck_test.cpp
    tests/app/shell/updatedownload_test.cpp
    tests/app/ui/qrcodeview_test.cpp
    tests/app/ui/touroverlay_test.cpp
    tests/e2e/applinks_test.cpp
    tests/e2e/bundle_copy_test.cpp
    tests/e2e/language_test.cpp
    tests/e2e/seeded_user_test.cpp
    tests/e2e/smoke_test.cpp
    tests/e2e/splash_test.cpp
    tests/e2e/startup_crash_test.cpp
    tests/e2e/vpn_record_test.cpp
    tests/host/appdelegate_test.cpp
    tests/host/applinks_test.cpp
    tests/host/connectivity_test.cpp
    tests/host/helper_authorization_test.cpp
    tests/host/helper_frames_test.cpp
    tests/host/helper_mode_test.cpp
    tests/host/helper_quit_test.cpp
    tests/host/helper_version_test.cpp
    tests/host/installer_channel_test.cpp
    tests/host/tunnel_extension_test.cpp
    tests/host/tunnel_profiles_test.cpp
    tests/host/urllauncher_test.cpp
    tests/host/vpn_channel_test.cpp
    tests/host/vpnmanager_test.cpp
    tests/host/vpn_pendingreply_test.cpp
    tests/host/vpn_timeout_test.cpp
    tests/host/windowmanager_test.cpp
    tests/integration/api_demo_test.cpp
    tests/integration/home_connect_test.cpp
    tests/integration/vpn_seam_test.cpp
    tests/platform/appframework/applifecycle_test.cpp
    tests/platform/appframework/launchrequest_test.cpp
    tests/platform/deviceinfo/deviceinfo_test.cpp
    tests/platform/packageinfo/packageinfo_test.cpp
    tests/platform/plugins/localnotificationsplugin_test.cpp
    tests/platform/plugins/sharesheetplugin_test.cpp
    tests/platform/plugins/trayplugin_test.cpp
    tests/platform/securekeystore/securekeystore_test.cpp
    tests/platform/securekeystore/securestorefile_test.cpp
    tests/toolkit/async_test.cpp
    tests/toolkit/boundedjson_test.cpp
    tests/toolkit/channel_test.cpp
    tests/toolkit/codec_test.cpp
    tests/toolkit/locator_test.cpp
    tests/toolkit/ui/flowlayout_test.cpp
    tests/toolkit/ui/model_test.cpp
    tests/toolkit/ui/navigator_test.cpp
    tests/toolkit/ui/pulldownrefresh_test.cpp
    tests/toolkit/ui/router_test.cpp
    tests/toolkit/ui/screenview_test.cpp
    tests/toolkit/ui/widgets_test.cpp
)
set(CORVALEN_TEST_UNITY_BATCH 16 CACHE STRING "Test sources per batch in a unity build")

set(_CORVALEN_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVALEN_SETTINGS=;QT_LOGGING_RULES=*.debug=false")

# A test meets nothing of the session it is run from: no session bus (one that needs a bus
# runs on its own, tests/support/with-private-bus.sh; the address given here leads nowhere,
# so the bus library does not fall back to the caller's $XDG_RUNTIME_DIR/bus either), no
# runtime folder, no display (offscreen, or an Xvfb of its own), and the C locale unless it
# sets another. Run from a desktop's terminal, tests otherwise met its keyring and display.
set(CORVALEN_TEST_ISOLATION
    "DBUS_SESSION_BUS_ADDRESS=set:unix:path=/nonexistent/corvalen-tests-have-no-session-bus"
    "XDG_RUNTIME_DIR=unset:" "DISPLAY=unset:" "WAYLAND_DISPLAY=unset:"
    "LANG=set:C.UTF-8" "LANGUAGE=unset:" "LC_ALL=unset:" "LC_CTYPE=unset:" "LC_MESSAGES=unset:"
    "LC_NUMERIC=unset:" "LC_TIME=unset:" "LC_MONETARY=unset:" "LC_COLLATE=unset:")

# Gives the named tests of the current folder that isolation, ahead of the environment
# changes of their own (which therefore win). corvalen_add_test does it for its entries;
# a folder adding a test otherwise calls it once the test's properties are set.
function(corvalen_isolate_tests)
    foreach(_test IN LISTS ARGN)
        set(_all ${CORVALEN_TEST_ISOLATION})
        get_test_property(${_test} ENVIRONMENT_MODIFICATION _own)
        if(_own)
            list(APPEND _all ${_own})
        endif()
        set_tests_properties(${_test} PROPERTIES ENVIRONMENT_MODIFICATION "${_all}")
    endforeach()
endfunction()

function(_corvalen_test_link target)
    target_link_libraries(${target} PRIVATE ${ARGN}
        corvalen_testsupport GTest::gtest GTest::gmock corvalen_warnings)
endfunction()

# A sanitized build runs several times slower; its limits grow with it.
set(CORVALEN_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor applied to every test's time limit")

function(corvalen_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${CORVALEN_TEST_TIMEOUT_SCALE}")
    if(name IN_LIST CORVALEN_TEST_ALONE)
        add_executable(${name} ${ARG_SOURCES})
        _corvalen_test_link(${name} ${ARG_LIBS})
        add_test(NAME ${name} COMMAND ${name})
    else()
        file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        string(MAKE_C_IDENTIFIER "tests_${_folder}" _exe)
        set(_selection "")
        set(_sources "")
        foreach(_source IN LISTS ARG_SOURCES)
            get_filename_component(_path ${_source} ABSOLUTE)
            list(APPEND _sources ${_path})
            if(_path MATCHES "\\.(cpp|cc|cxx)$")
                file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_path})
                list(APPEND _selection --corvalen_source=${_relative})
            endif()
        endforeach()
        # Holds nothing until the folder is complete (see above); the header makes it a
        # valid target meanwhile.
        set(_placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}.placeholder.h)
        file(CONFIGURE OUTPUT ${_placeholder} CONTENT "// ${name} builds into ${_exe}\n")
        add_library(${name} OBJECT ${_placeholder})
        set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX AUTOMOC OFF)
        _corvalen_test_link(${name} ${ARG_LIBS})
        set_property(TARGET ${name} PROPERTY CORVALEN_TEST_SOURCES ${_sources})
        add_test(NAME ${name} COMMAND ${_exe} --corvalen_test=${name} ${_selection})

        get_property(_names DIRECTORY PROPERTY CORVALEN_FOLDER_TESTS)
        if(NOT _names)
            set_property(DIRECTORY PROPERTY CORVALEN_FOLDER_EXECUTABLE ${_exe})
            cmake_language(DEFER CALL _corvalen_add_folder_tests)
        endif()
        set_property(DIRECTORY APPEND PROPERTY CORVALEN_FOLDER_TESTS ${name})
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${_CORVALEN_TEST_ENVIRONMENT}"
        LABELS "${ARG_LABELS}")
    corvalen_isolate_tests(${name})
endfunction()

# Runs when the folder's CMakeLists.txt is done, so that it sees what the folder added to
# each name after declaring it.
function(_corvalen_add_folder_tests)
    get_property(exe DIRECTORY PROPERTY CORVALEN_FOLDER_EXECUTABLE)
    get_property(_names DIRECTORY PROPERTY CORVALEN_FOLDER_TESTS)
    set(_plain "")
    set(_libs "")
    foreach(_name IN LISTS _names)
        get_target_property(_sources ${_name} CORVALEN_TEST_SOURCES)
        # With whatever the folder linked to the name afterwards.
        get_target_property(_own_libs ${_name} LINK_LIBRARIES)
        list(APPEND _libs ${_own_libs})
        # Every target starts with its folder's options (add_compile_options and the like);
        # only what was added to the name itself asks for a compile of its own.
        set(_flags "")
        foreach(_property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES PRECOMPILE_HEADERS)
            get_target_property(_value ${_name} ${_property})
            if(NOT _value)
                continue()
            endif()
            if(NOT _property STREQUAL "PRECOMPILE_HEADERS")
                get_directory_property(_inherited ${_property})
                list(REMOVE_ITEM _value ${_inherited})
            endif()
            list(APPEND _flags ${_value})
        endforeach()
        if(_flags)
            # A listed file compiled alone would quietly cost a batch's saving: when a
            # folder-wide option once counted as a test's own, every test compiled alone.
            foreach(_source IN LISTS _sources)
                file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
                if(_relative IN_LIST CORVALEN_TEST_UNITY_SOURCES)
                    message(FATAL_ERROR "${_relative} is listed for batches, but ${_name} has "
                        "compile flags of its own (${_flags}): take it off CORVALEN_TEST_UNITY_SOURCES")
                endif()
            endforeach()
            target_sources(${_name} PRIVATE ${_sources})
            set_target_properties(${_name} PROPERTIES AUTOMOC ON)
        else()
            list(APPEND _plain ${_sources})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _plain)
    list(REMOVE_DUPLICATES _libs)
    if(NOT _plain)
        # An executable needs a source of its own.
        set(_plain ${PROJECT_SOURCE_DIR}/tests/support/runtask.h)
    endif()
    add_executable(${exe} ${_plain})
    set_target_properties(${exe} PROPERTIES LINKER_LANGUAGE CXX)
    _corvalen_test_link(${exe} ${_libs} ${_names})
    if(CORVALEN_UNITY_BUILD)
        set_target_properties(${exe} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVALEN_TEST_UNITY_BATCH})
        target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
        foreach(_source IN LISTS _plain)
            file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${_source})
            if(NOT _relative IN_LIST CORVALEN_TEST_UNITY_SOURCES)
                set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endif()
endfunction()

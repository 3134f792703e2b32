# Shared precompiled headers. Nearly every file includes Qt, QCoro and nlohmann headers;
# parsing them once per build instead of once per file is most of a cold build's saving.
# GCC accepts a precompiled header only where the compile flags match the ones it was made
# with, so there is one per flavour of flags: the product's and the tests' (GoogleTest).
# Every other target reuses one of the two (REUSE_FROM) instead of building its own.
# Off by default: with the sources compiled in batches little parsing is left to save, and
# reading the 240-300 MB headers costs more (a cold build of every target on an idle 8-core
# machine: 48 CPU-minutes with them, about 27 without).
option(CORVALEN_PCH "Share precompiled headers between targets" OFF)

set(CORVALEN_PCH_HEADERS
    <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QElapsedTimer> <QFile>
    <QFileInfo> <QHash> <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer>
    <QRegularExpression> <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QVariantMap>
    <QColor> <QHBoxLayout> <QLabel> <QPainter> <QVBoxLayout> <QWidget>
    <QHostAddress> <QLocalSocket> <QNetworkAccessManager> <QNetworkReply> <QTcpSocket>
    <QCoro/QCoroNetworkReply> <QCoro/QCoroSignal> <QCoro/QCoroTask> <QCoro/QCoroTimer>
    <nlohmann/json.hpp>)
# QtTest stays out (QSignalSpy too): its headers read QT_TESTCASE_BUILDDIR, which every test
# defines apart, so GCC would refuse the header to all of them.
set(CORVALEN_TEST_PCH_HEADERS ${CORVALEN_PCH_HEADERS}
    <QTemporaryDir> <gmock/gmock.h> <gtest/gtest.h>)

# ccache caches files that use a precompiled header only with the sloppiness the top-level
# launcher sets (pch_defines,time_macros), and GCC must leave the header's inclusion visible
# in its preprocessed output (-fpch-preprocess).
if(CORVALEN_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
endif()

# GCC takes a precompiled header only where every macro defined on the command line when
# it was made is defined alike; extra macros are fine as long as the headers ignore them.
# So the donors define only what every user defines (the house warnings' Qt switches, and
# GoogleTest's for the tests), and take the include folders of the libraries without
# their QT_*_LIB macros, which differ from target to target.
function(corvalen_pch_donor name)
    cmake_parse_arguments(ARG "" "" "LIBS;DEFINES_FROM;HEADERS" ${ARGN})
    set(_empty ${CMAKE_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${_empty} CONTENT "// holds a shared precompiled header\n")
    add_library(${name} OBJECT ${_empty})
    foreach(_lib IN LISTS ARG_LIBS)
        target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${_lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    # GoogleTest's switch comes as a compile option (-DGTEST_HAS_PTHREAD=1).
    foreach(_lib IN LISTS ARG_DEFINES_FROM)
        target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${_lib},INTERFACE_COMPILE_DEFINITIONS>)
        target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${_lib},INTERFACE_COMPILE_OPTIONS>)
    endforeach()
    # Qt's own users compile with -fPIC; the header must be made the same way. Qt defines
    # QT_NO_DEBUG for its users outside the Debug configuration.
    target_compile_options(${name} PRIVATE -fPIC)
    target_compile_definitions(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
    target_link_libraries(${name} PRIVATE corvalen_warnings)
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

function(corvalen_add_pch_donors)
    if(NOT CORVALEN_PCH)
        return()
    endif()
    set(_libs Qt6::Platform Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network
        QCoro6::Coro QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
    corvalen_pch_donor(corvalen_pch LIBS ${_libs} HEADERS ${CORVALEN_PCH_HEADERS})
    if(TARGET GTest::gtest)
        corvalen_pch_donor(corvalen_test_pch
            LIBS ${_libs} Qt6::Test GTest::gtest GTest::gmock
            DEFINES_FROM GTest::gtest
            HEADERS ${CORVALEN_TEST_PCH_HEADERS})
        # Test code builds at -O0 (tests/CMakeLists.txt); a header made at another level
        # differs in __OPTIMIZE__ and GCC would silently not use it.
        target_compile_options(corvalen_test_pch PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
endfunction()

# Every C++ target below `dir` that takes the house warnings (and so the Qt switches the
# headers depend on) and uses Qt reuses a shared header: the tests' when it links GoogleTest.
function(corvalen_share_pch dir)
    if(NOT CORVALEN_PCH)
        return()
    endif()
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" _at)
    set(_in_tests OFF)
    if(_at EQUAL 0)
        set(_in_tests ON)
    endif()
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(NOT _type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
           OR _target MATCHES "^corvalen_(test_)?pch$")
            continue()
        endif()
        get_target_property(_links ${_target} LINK_LIBRARIES)
        if(NOT _links OR NOT "corvalen_warnings" IN_LIST _links)
            continue()
        endif()
        set(_gtest OFF)
        if("GTest::gtest" IN_LIST _links OR "corvalen_testsupport" IN_LIST _links)
            set(_gtest ON)
        endif()
        list(FILTER _links INCLUDE REGEX "^(Qt6::|QCoro6::|toolkit(_core|_ui)?$|platform(_ui)?$|App$|app_|corvalen_)")
        list(REMOVE_ITEM _links corvalen_warnings)
        if(NOT _links)
            continue()
        endif()
        if(_gtest AND TARGET corvalen_test_pch)
            target_precompile_headers(${_target} REUSE_FROM corvalen_test_pch)
        elseif(NOT _in_tests)
            # The product's header is made at the product's optimisation level, which test
            # code does not share (tests/CMakeLists.txt): there it would go unused.
            target_precompile_headers(${_target} REUSE_FROM corvalen_pch)
        endif()
    endforeach()
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_sub IN LISTS _subdirs)
        corvalen_share_pch(${_sub})
    endforeach()
endfunction()

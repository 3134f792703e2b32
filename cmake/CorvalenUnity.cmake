# Unity builds for the product's own targets. Most of a source file's compile time goes
# to the Qt, QCoro and nlohmann headers it includes; compiling sources in batches of
# CORVALEN_UNITY_BATCH parses them once per batch instead of once per file (a cold build of
# the libraries takes about a third of the CPU time). The tests batch by folder
# (CorvalenTests.cmake).
#
# Files of one batch share a translation unit, so names in anonymous namespaces must not
# repeat across the files of one target. A file that needs such a name of its own goes on
# the list below and is compiled alone.
option(CORVALEN_UNITY_BUILD "Compile the product's sources in batches" OFF)
set(CORVALEN_UNITY_BATCH 8 CACHE STRING "Sources per batch in a unity build")

set(CORVALEN_UNITY_SKIP
    app/foundation/featureswitch.cpp
    app/ui/submitbutton.cpp
    host/vpn/vpnplugin.cpp
    platform/analytics/analyticsrecorder.cpp
    platform/logservice/outsidelogservice.cpp
    platform/packageinfo/packageinfo.cpp
    platform/securekeystore/securekeystore.cpp)

# Every C++ target defined below `dir` (and its subfolders) builds in batches.
function(corvalen_enable_unity dir)
    if(NOT CORVALEN_UNITY_BUILD)
        return()
    endif()
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(NOT _type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        set_target_properties(${_target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVALEN_UNITY_BATCH})
        # GCC takes a unity file's included sources for headers and warns about every
        # coroutine frame that holds a type of an anonymous namespace.
        target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
    endforeach()
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_sub IN LISTS _subdirs)
        corvalen_enable_unity(${_sub})
    endforeach()
endfunction()

function(_corvalen_cmake_dirs dir out)
    set(_all ${dir})
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_sub IN LISTS _subdirs)
        _corvalen_cmake_dirs(${_sub} _more)
        list(APPEND _all ${_more})
    endforeach()
    set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Source properties are per folder, and a target may take sources from below its own
# folder: each listed file is marked in every folder above it that has a CMakeLists.txt.
function(corvalen_unity_skip)
    if(NOT CORVALEN_UNITY_BUILD)
        return()
    endif()
    _corvalen_cmake_dirs(${PROJECT_SOURCE_DIR} _dirs)
    foreach(_file IN LISTS CORVALEN_UNITY_SKIP)
        set(_path ${PROJECT_SOURCE_DIR}/${_file})
        foreach(_dir IN LISTS _dirs)
            string(FIND "${_path}" "${_dir}/" _at)
            if(_at EQUAL 0)
                set_source_files_properties(${_path} DIRECTORY ${_dir}
                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()

# The desktop entry that registers the corvalen:// scheme, written at configure time (the
# build's bundle) and at install time (the installed one, whose path --prefix gives).
#
# corvalen_write_desktop_entry(<template> <output> <executable> <icon>) fills the template's
# @CORVALEN_DESKTOP_EXEC@ with the executable as a quoted argument of the Exec key: inside
# the quotes `"`, `` ` ``, `$` and `\` take a backslash, then the entry's own string escape
# doubles every backslash, and `%` becomes `%%` (Desktop Entry Specification, "The Exec key").
function(corvalen_write_desktop_entry template output executable icon)
    if(executable MATCHES "[\n\r\t]")
        message(FATAL_ERROR "The executable's path holds a line break or a tab, which a desktop entry cannot: ${executable}")
    endif()
    set(_quoted "${executable}")
    string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
    string(REPLACE "\"" "\\\"" _quoted "${_quoted}")
    string(REPLACE "`" "\\`" _quoted "${_quoted}")
    string(REPLACE "$" "\\$" _quoted "${_quoted}")
    string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
    string(REPLACE "%" "%%" _quoted "${_quoted}")
    set(CORVALEN_DESKTOP_EXEC "${_quoted}")
    set(CORVALEN_DESKTOP_ICON "${icon}")
    configure_file("${template}" "${output}" @ONLY)
endfunction()

# After installing the entry: the desktop's handler cache of the prefix learns the scheme
# (GLib desktops read x-scheme-handler/corvalen from mimeinfo.cache). A staged install
# (DESTDIR) leaves that to the package's own trigger.
function(corvalen_register_desktop_entry applications_dir)
    if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
        message(STATUS "Staged install: run update-desktop-database on ${applications_dir} once it is in place")
        return()
    endif()
    find_program(_update_desktop_database update-desktop-database)
    if(NOT _update_desktop_database)
        message(WARNING "update-desktop-database (Debian's desktop-file-utils) is missing: run "
                        "`update-desktop-database ${applications_dir}` for corvalen:// links to reach the app")
        return()
    endif()
    execute_process(COMMAND "${_update_desktop_database}" "${applications_dir}"
                    RESULT_VARIABLE _result ERROR_VARIABLE _error)
    if(_result EQUAL 0)
        message(STATUS "Registered corvalen:// in ${applications_dir}/mimeinfo.cache")
    else()
        message(WARNING "update-desktop-database ${applications_dir} failed (${_result}): ${_error}")
    endif()
endfunction()

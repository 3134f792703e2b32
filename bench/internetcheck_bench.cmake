target_link_libraries(${_name} PRIVATE app_shell
    app_shell)

target_link_libraries(${_name} PRIVATE app_subsystems
    app_subsystems)

# The VPN channel, the privileged helper client and the installer channel.
set(_vpn_standins packettunnel_standin helper_standin helper_supervisor core_standin)
foreach(_name IN ITEMS
        vpn_channel_test
        vpnmanager_test
        helper_mode_test
        helper_version_test
        helper_quit_test
        installer_channel_test
        vpn_timeout_test
        vpn_pendingreply_test
        tunnel_extension_test
        tunnel_profiles_test
        helper_authorization_test
        helper_frames_test)
    corvalen_add_test(${_name} SOURCES ${_name}.cpp LIBS corvalen_host nlohmann_json::nlohmann_json)
    add_dependencies(${_name} ${_vpn_standins})
endforeach()
# The helper update runs a supervisor, two helper processes and a 5 s version check against
# each other; under a full parallel run the machine's load alone can push a step past its
# limit, so it runs on its own.
set_tests_properties(helper_version_test PROPERTIES RUN_SERIAL TRUE)

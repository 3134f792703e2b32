/*
 * Gathers the helper's socket, folder, authorization command and user id from the settings, each
 * with a fallback, and works out the two bundle paths, giving a plain value that other threads can
 * be handed a copy of.
 */
#include "host/helper/helpersetup.h"

#include "platform/bundle/appbundle.h"
#include "platform/settings/settings.h"

namespace corvalen::host {

HelperSetup HelperSetup::fromSettings()
{
    const platform::Settings &settings = platform::Settings::instance();
    HelperSetup setup;
    setup.socketPath = settings.string("helper_socket", QStringLiteral("/run/corvalen/") + kLabel +
                                                            QStringLiteral(".sock"));
    setup.toolsDir =
        settings.string("helper_tools_dir", QStringLiteral("/Library/PrivilegedHelperTools"));
    setup.authorizationCommand = settings.string("authorization_command", QStringLiteral("pkexec"));
    // Without the setting this is 0, root's user id.
    setup.helperUid = uid_t(settings.integer("helper_uid", 0));
    setup.bundledTool = platform::AppBundle::instance().executableDir() +
                        QStringLiteral("/Library/LaunchServices/") + kLabel;
    setup.bundledCore = platform::AppBundle::instance().coreLibraryPath();
    return setup;
}

} // namespace corvalen::host

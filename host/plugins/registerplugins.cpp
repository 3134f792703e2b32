/*
 * Puts the host's plugins on the view's registry through one uniform call per plugin kind, all
 * given the same registry and host description. MainWindow::awakeFromNib runs this before it binds
 * the VPN and installer channels, and its check for an existing view keeps it from running twice.
 * A new plugin kind needs its include and its own call here, and its place in the order listed in
 * the header.
 */
#include "host/plugins/registerplugins.h"

#include "platform/plugins/analyticsplugin.h"
#include "platform/plugins/applinksplugin.h"
#include "platform/plugins/connectivityplugin.h"
#include "platform/plugins/crashreportingplugin.h"
#include "platform/plugins/deviceinfoplugin.h"
#include "platform/plugins/localdatabaseplugin.h"
#include "platform/plugins/localnotificationsplugin.h"
#include "platform/plugins/messagingcoreplugin.h"
#include "platform/plugins/packageinfoplugin.h"
#include "platform/plugins/pathproviderplugin.h"
#include "platform/plugins/pluginhost.h"
#include "platform/plugins/preferencesplugin.h"
#include "platform/plugins/pushmessagingplugin.h"
#include "platform/plugins/screeninfoplugin.h"
#include "platform/plugins/securestorageplugin.h"
#include "platform/plugins/sharesheetplugin.h"
#include "platform/plugins/trayplugin.h"
#include "platform/plugins/urllauncherplugin.h"
#include "platform/plugins/webviewplugin.h"
#include "platform/plugins/windowmanagerplugin.h"

namespace corvalen::host {

// The caller's host is a local variable, so a plugin may copy its window, framework and link
// during the call but must not keep a reference to the struct itself.
platform::AppLinksPlugin *registerPlugins(toolkit::PluginRegistry &registry,
                                          const platform::PluginHost &host)
{
    using namespace corvalen::platform;
    // The one result kept: the window stores it so that main can pass it to the delegate once
    // start-up is done.
    AppLinksPlugin *appLinks = AppLinksPlugin::registerWith(registry, host);
    ConnectivityPlugin::registerWith(registry, host);
    DeviceInfoPlugin::registerWith(registry, host);
    AnalyticsPlugin::registerWith(registry, host);
    MessagingCorePlugin::registerWith(registry, host);
    PushMessagingPlugin::registerWith(registry, host);
    LocalNotificationsPlugin::registerWith(registry, host);
    SecureStoragePlugin::registerWith(registry, host);
    PackageInfoPlugin::registerWith(registry, host);
    PathProviderPlugin::registerWith(registry, host);
    ScreenInfoPlugin::registerWith(registry, host);
    CrashReportingPlugin::registerWith(registry, host);
    ShareSheetPlugin::registerWith(registry, host);
    PreferencesPlugin::registerWith(registry, host);
    LocalDatabasePlugin::registerWith(registry, host);
    TrayPlugin::registerWith(registry, host);
    UrlLauncherPlugin::registerWith(registry, host);
    WindowManagerPlugin::registerWith(registry, host);
    WebViewPlugin::registerWith(registry, host);
    return appLinks;
}

} // namespace corvalen::host

#pragma once

namespace corvalen::toolkit {
class PluginRegistry;
}

namespace corvalen::platform {
class AppLinksPlugin;
struct PluginHost;
} // namespace corvalen::platform

namespace corvalen::host {

// Registers the host's plugin kinds on `registry`, each under its own name, in the fixed
// order: app links, connectivity, device information, analytics, the messaging service's
// core, push messaging, local notifications, secure storage, package information, standard
// folders, screen information, crash reporting, share sheet, preferences, local database,
// tray, URL launcher, window manager, web view. Returns the app-links plugin (owned by its
// registrar), to which the delegate hands later links. Main thread only; call once.
platform::AppLinksPlugin *registerPlugins(toolkit::PluginRegistry &registry,
                                          const platform::PluginHost &host);

} // namespace corvalen::host

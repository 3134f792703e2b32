#pragma once

#include <memory>

#include <QUrl>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Whether the desktop may be handed `url` when opening it outside is the very job (a pay
// link), whatever its scheme: an absolute address whose scheme runs or reads nothing of the
// machine's own. Files, inline data and scripts, the app's own links, network shares and
// the help and manual viewers never qualify; a web address needs a host. Starts no
// process; any thread.
bool isOutsideAddress(const QUrl &url);

// Whether an address may be opened outside the app: an outside address (above) whose scheme
// is "http", "https" or "mailto", or one the setting "launchable_schemes" lists. Starts no
// process; any thread.
bool isLaunchableUrl(const QUrl &url);

// What is handed to the desktop for a launchable `url`: the address itself, except that a
// mailto link keeps only the fields of a message ("to", "cc", "bcc", "subject", "body"):
// "attach", "attachment" and the like, which some mail programs obey, are dropped.
QUrl launchableForm(const QUrl &url);

// What opens an address in the desktop's default application for it.
class UrlLauncherSource {
public:
    virtual ~UrlLauncherSource() = default;
    // True when the desktop accepted the address. Called only for launchable addresses.
    virtual bool launch(const QUrl &url) = 0;
};

// Over QDesktopServices::openUrl, which hands the address to the desktop's handler and
// returns without waiting for the application it starts.
class DesktopUrlLauncherSource final : public UrlLauncherSource {
public:
    bool launch(const QUrl &url) override;
};

// Opening addresses outside the app.
//
// Channel "corvalen/url_launcher", calls from the app, arguments {"url": text}:
//   "canLaunch" -> bool, isLaunchableUrl of the address
//   "launch"    -> bool, false for an address that is not launchable (the source is not
//                  asked), else the source's answer; with "anyScheme": true in the
//                  arguments, isOutsideAddress decides instead of isLaunchableUrl
// A missing or unparsable "url" answers the error "argument_error". Any other method
// answers "not implemented". Main thread only.
class UrlLauncherPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "UrlLauncherPlugin";
    static constexpr char kChannelName[] = "corvalen/url_launcher";

    // Over a DesktopUrlLauncherSource.
    static UrlLauncherPlugin *registerWith(toolkit::PluginRegistry &registry,
                                           const PluginHost &host);
    // Over `source` (tests pass a FakeUrlLauncherSource).
    static UrlLauncherPlugin *registerWith(toolkit::PluginRegistry &registry,
                                           std::shared_ptr<UrlLauncherSource> source);

    explicit UrlLauncherPlugin(std::shared_ptr<UrlLauncherSource> source);

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

private:
    std::shared_ptr<UrlLauncherSource> m_source;
};

} // namespace corvalen::platform

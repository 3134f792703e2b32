#pragma once

#include <optional>

#include <QStringList>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// App links for the app: the link the process was launched with, and every later link.
//
// Channel "corvalen/app_links", calls from the app:
//   "getInitialLink" -> the launch link (text) or null;
//   "listen"         -> null; the app is ready for "onLink" calls.
// Calls from the host to the app on the channel "corvalen/app_links/events" (one messenger
// holds one handler per channel name, so the app binds this second name):
//   "onLink" with the link text, once per later link.
// Later links that arrive before the app listens (either call above counts) wait, at most
// kMaxPendingLinks of them, the oldest dropped first. Main thread only.
class AppLinksPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "AppLinksPlugin";
    static constexpr char kChannelName[] = "corvalen/app_links";
    static constexpr char kEventChannelName[] = "corvalen/app_links/events";
    static constexpr char kGetInitialLink[] = "getInitialLink";
    static constexpr char kListen[] = "listen";
    static constexpr char kOnLink[] = "onLink";
    static constexpr qsizetype kMaxPendingLinks = 16;

    static AppLinksPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    explicit AppLinksPlugin(QString initialLink);

    const QString &initialLink() const { return m_initialLink; }
    bool isListening() const { return m_listening; }
    qsizetype pendingLinkCount() const { return m_pending.size(); }

    // The app link a user activity (a later launch's argument) carries, as its absolute
    // address text; nullopt when it carries none.
    static std::optional<QString> universalLink(const QString &activity);

    // Hands a later link to the app (or keeps it until the app listens).
    void deliverLink(const QString &link);

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

private:
    void startListening();
    void send(const QString &link);

    QString m_initialLink;
    QStringList m_pending;
    bool m_listening = false;
};

} // namespace corvalen::platform

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// One entry of the tray's menu as the app sends it.
struct TrayMenuEntry {
    int id = 0;
    bool separator = false;
    QString label;
    bool disabled = false;
};

// What puts the icon on the desktop. Main thread only.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Whether the desktop has a tray to show the icon in (asked before every call).
    virtual bool available() const = 0;
    // False when the file cannot be read as an image.
    virtual bool setIcon(const QString &file) = 0;
    virtual void setToolTip(const QString &text) = 0;
    // The menu the desktop shows for the icon; replaces the one set before.
    virtual void setMenu(const QList<TrayMenuEntry> &entries) = 0;
    // Opens the menu at the pointer.
    virtual void popUpMenu() = 0;

    // Set by the plugin. Called when a tray that was not there comes (the desktop's panel
    // started after the app): what was set while there was none is set again.
    std::function<void()> onAvailable;
    std::function<void()> onPrimaryPress;
    // The desktop opens the menu itself on this press.
    std::function<void()> onSecondaryPress;
    std::function<void(int id)> onItemClicked;
};

// QSystemTrayIcon with a QMenu; exported as a StatusNotifierItem where the session bus has a
// watcher, else an XEmbed icon where the X display has a tray. Both open the menu on a
// secondary press themselves. Qt decides once which of the two it uses, at its first look:
// while a session bus has no watcher (and the display no XEmbed tray) that look waits, and
// the backend reports the tray when a watcher with a host appears.
std::shared_ptr<TrayBackend> makeSystemTrayBackend();

// The tray icon, its tooltip and its context menu.
//
// Channel "corvalen/tray", calls from the app:
//   "setContextMenu" {"items": [{"id": int, "type": "normal"|"separator", "label",
//                    "disabled": bool}]}              -> null
//   "setToolTip" {"toolTip"}                           -> null
//   "setIcon" {"iconPath": an image file, "isTemplate", "iconPosition"}
//                                                      -> null (drawn in full colour)
//   "popUpContextMenu"                                 -> null; nothing when the desktop has
//                                                         just opened the menu for a
//                                                         secondary press itself
// Bad arguments answer "INVALID_ARGUMENT"; a desktop without a tray answers
// "TRAY_UNAVAILABLE" to every call, and the last icon, tooltip and menu asked for are set
// once a tray comes; any other method is "not implemented".
// Calls from the host to the app on "corvalen/tray/events":
//   "onTrayIconMouseDown"       primary press on the icon
//   "onTrayIconRightMouseDown"  secondary press on the icon
//   "onTrayMenuItemClick" {"id"} a click on the menu item of that id
// Main thread only.
class TrayPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "TrayPlugin";
    static constexpr char kChannelName[] = "corvalen/tray";
    static constexpr char kEventChannelName[] = "corvalen/tray/events";
    // A pop-up asked for this soon after a secondary press is the desktop's own menu.
    static constexpr std::chrono::milliseconds kDesktopMenuWindow{2000};

    static TrayPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);
    static TrayPlugin *registerWith(toolkit::PluginRegistry &registry,
                                    std::shared_ptr<TrayBackend> backend);

    explicit TrayPlugin(std::shared_ptr<TrayBackend> backend);

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

private:
    void sendEvent(const QString &method, const QVariant &arguments = {});
    // The last icon, tooltip and menu the app asked for, on a tray that has just come.
    void applyKept();

    std::shared_ptr<TrayBackend> m_backend;
    QElapsedTimer m_secondaryPress;
    QString m_keptIcon;
    std::optional<QString> m_keptToolTip;
    std::optional<QList<TrayMenuEntry>> m_keptMenu;
};

} // namespace corvalen::platform

#pragma once

#include <optional>

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include "platform/plugins/localnotificationsplugin.h"

namespace corvalen::platform {

// Over the freedesktop Notifications service ("org.freedesktop.Notifications") on `bus`:
// "Notify" with the "default" action and the bundle's icon, "CloseNotification", and
// "ActionInvoked" with "default" as the activation. The service's capabilities are asked
// for once, before the first "Notify": a service that reads markup in the body gets the
// body escaped, so that it shows as written. Calls are asynchronous; a call the bus refuses
// (no service) goes to the fallback. Only notifications of this presenter are reported.
class DBusNotificationPresenter final : public QObject, public NotificationPresenter {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";
    static constexpr char kInterface[] = "org.freedesktop.Notifications";
    // How long the service may take to tell its capabilities.
    static constexpr int kCapabilitiesTimeoutMs = 5000;

    // `appIcon`: a file:// address or a theme icon's name; by default the bundle's icon
    // (none when it has no icon file).
    explicit DBusNotificationPresenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                       QObject *parent = nullptr,
                                       std::optional<QString> appIcon = std::nullopt);
    ~DBusNotificationPresenter() override;
    Q_DISABLE_COPY_MOVE(DBusNotificationPresenter)

    void show(qint64 id, const QString &title, const QString &body) override;
    void close(qint64 id) override;
    // Whether the service has named its own id for `id` (it is on the desktop).
    bool isShowing(qint64 id) const { return m_serverIds.contains(id); }

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &action);
    void onNotificationClosed(uint serverId, uint reason);

private:
    struct Waiting {
        qint64 id;
        QString title;
        QString body;
    };
    void askCapabilities();
    void notify(qint64 id, const QString &title, const QString &body);
    void showInstead(const QString &title, const QString &body);
    void forget(uint serverId);

    QDBusConnection m_bus;
    QString m_appIcon;
    enum class Capabilities { Unknown, Asking, Known } m_capabilities = Capabilities::Unknown;
    bool m_bodyMarkup = false;
    QList<Waiting> m_waiting;        // shown before the capabilities were known, in order
    QHash<qint64, uint> m_serverIds; // our id -> the service's
    QHash<uint, qint64> m_ids;       // the service's id -> ours
    QSet<qint64> m_pendingShows;     // Notify under way
    QSet<qint64> m_closeWhenShown;   // closed while its Notify was under way
    QSet<uint> m_earlyClicks;        // clicks on ids no reply has named yet
};

} // namespace corvalen::platform

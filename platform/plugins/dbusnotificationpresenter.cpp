/*
 * Shows notifications through the desktop's D-Bus service and reports clicks on them. The first
 * show asks for the service's capabilities, and shows made meanwhile queue until that question
 * ends. Each notification has the caller's id and a number assigned by the service; two maps link
 * them and must change together. Closes and clicks that arrive before the number is known are held
 * until the Notify reply settles them. Without a bus, or when Notify fails, the text goes to the
 * fallback.
 */
#include "platform/plugins/dbusnotificationpresenter.h"

#include <utility>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include "platform/bundle/appbundle.h"

namespace corvalen::platform {

namespace {
Q_LOGGING_CATEGORY(lcDBusNotifications, "corvalen.host.notifications.dbus")

constexpr char kDBusNotificationsDefaultAction[] = "default";
constexpr char kDBusNotificationsBodyMarkup[] = "body-markup";

// Empty when the icon file does not exist, so the service is not pointed at a missing file.
QString bundleIconAddress()
{
    const QString path = AppBundle::instance().iconPath();
    return QFileInfo::exists(path) ? QUrl::fromLocalFile(path).toString() : QString();
}

} // namespace

// A given icon wins even if it is an empty string; only nullopt looks up the bundle's icon.
DBusNotificationPresenter::DBusNotificationPresenter(QDBusConnection bus, QObject *parent,
                                                     std::optional<QString> appIcon)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_appIcon(appIcon ? *appIcon : bundleIconAddress())
{
    // Without a bus there are no signals to subscribe to, and show() uses the fallback.
    if (!m_bus.isConnected())
        return;
    const QString service = QLatin1String(kService);
    const QString path = QLatin1String(kPath);
    const QString interface = QLatin1String(kInterface);
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

DBusNotificationPresenter::~DBusNotificationPresenter() = default;

void DBusNotificationPresenter::show(qint64 id, const QString &title, const QString &body)
{
    if (!m_bus.isConnected()) {
        showInstead(title, body);
        return;
    }
    if (m_capabilities != Capabilities::Known) {
        // A close meanwhile waits for it as for a Notify under way.
        m_pendingShows.insert(id);
        m_waiting.append({id, title, body});
        askCapabilities();
        return;
    }
    notify(id, title, body);
}

void DBusNotificationPresenter::askCapabilities()
{
    if (m_capabilities != Capabilities::Unknown)
        return;
    // Set before the call goes out, so further shows only join the queue instead of asking again.
    m_capabilities = Capabilities::Asking;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
        QStringLiteral("GetCapabilities"));
    // The watcher is a child of this object and the handler is tied to it too, so no answer runs
    // after destruction.
    auto *watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<QStringList> reply = *done;
                // Without an answer the body goes as plain text, which every service shows.
                m_bodyMarkup = !reply.isError() &&
                               reply.value().contains(QLatin1String(kDBusNotificationsBodyMarkup));
                // Also set after an error or timeout: the question is asked once, and later shows
                // go straight to notify().
                m_capabilities = Capabilities::Known;
                // The queue is emptied before it is walked, and the state is already Known, so a
                // new show no longer enters it.
                const QList<Waiting> waiting = std::exchange(m_waiting, {});
                for (const Waiting &w : waiting) {
                    // Closed while still queued: nothing was sent, so the entry is skipped without
                    // any bus call.
                    if (m_closeWhenShown.remove(w.id)) {
                        m_pendingShows.remove(w.id);
                        continue;
                    }
                    notify(w.id, w.title, w.body);
                }
            });
}

void DBusNotificationPresenter::notify(qint64 id, const QString &title, const QString &body)
{
    // With markup "<b>" or "&amp;" in a server's text would be read, not shown.
    const QString sentBody = m_bodyMarkup ? body.toHtmlEscaped() : body;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    const QStringList actions{QLatin1String(kDBusNotificationsDefaultAction), QString()};
    // The second argument is the number to replace: 0 creates a new notification, a known number
    // updates the one on screen. The final -1 leaves the display time to the service.
    call << QCoreApplication::applicationName() << m_serverIds.value(id, 0u) << m_appIcon << title
         << sentBody << actions << QVariantMap() << -1;
    m_pendingShows.insert(id);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Title and body are captured because the fallback needs them if the service refuses.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id, title, body](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                m_pendingShows.remove(id);
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    qCInfo(lcDBusNotifications).noquote()
                        << "the desktop took no notification:" << reply.error().name();
                    m_closeWhenShown.remove(id);
                    // No reply is left that could claim an early click, so the remembered numbers
                    // are useless.
                    if (m_pendingShows.isEmpty())
                        m_earlyClicks.clear();
                    showInstead(title, body);
                    return;
                }
                const uint serverId = reply.value();
                // The service may assign a new number. If id 7 had 40 and now gets 41, the entry
                // for 40 must go; otherwise a late close signal for 40 would erase id 7's link to
                // 41.
                if (const auto old = m_serverIds.constFind(id);
                    old != m_serverIds.constEnd() && *old != serverId)
                    m_ids.remove(*old);
                m_serverIds.insert(id, serverId);
                m_ids.insert(serverId, id);
                // Must be read before the set is cleared below, or a click on this notification
                // would be lost.
                const bool clicked = m_earlyClicks.remove(serverId);
                // The rest are other apps' notifications: the service tells every client.
                if (m_pendingShows.isEmpty())
                    m_earlyClicks.clear();
                // A pending close outranks an early click. By now id has left m_pendingShows and
                // its number is stored, so close() sends the request rather than deferring it
                // again.
                if (m_closeWhenShown.remove(id))
                    close(id);
                else if (clicked && onActivated)
                    onActivated(id);
            });
}

// Works only on ids this object has shown; unknown or already closed ids do nothing.
void DBusNotificationPresenter::close(qint64 id)
{
    if (m_pendingShows.contains(id)) {
        m_closeWhenShown.insert(id);
        return;
    }
    const auto it = m_serverIds.constFind(id);
    if (it == m_serverIds.constEnd())
        return;
    // Copied out because forget() erases the entry the iterator points to.
    const uint serverId = *it;
    // Dropped before the service confirms, so a click arriving after this point is ignored and a
    // later show of the id creates a new notification.
    forget(serverId);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
        QStringLiteral("CloseNotification"));
    call << serverId;
    m_bus.asyncCall(call);
}

// The signal also arrives for other programs' notifications, so only numbers found in m_ids are
// reported.
void DBusNotificationPresenter::onActionInvoked(uint serverId, const QString &action)
{
    if (action != QLatin1String(kDBusNotificationsDefaultAction))
        return;
    const auto it = m_ids.constFind(serverId);
    if (it == m_ids.constEnd()) {
        // The click can overtake the reply that names the id; that reply delivers it.
        if (!m_pendingShows.isEmpty())
            m_earlyClicks.insert(serverId);
        return;
    }
    if (onActivated)
        onActivated(*it);
}

// The reason is ignored: whether dismissed or expired, the number is no longer valid for
// replacing.
void DBusNotificationPresenter::onNotificationClosed(uint serverId, uint)
{
    forget(serverId);
}

void DBusNotificationPresenter::forget(uint serverId)
{
    const auto it = m_ids.constFind(serverId);
    if (it == m_ids.constEnd())
        return;
    // The caller's id is read through the iterator here, so this removal must come before the
    // erase. An unknown number has already returned above, leaving both maps untouched.
    m_serverIds.remove(*it);
    m_ids.erase(it);
}

void DBusNotificationPresenter::showInstead(const QString &title, const QString &body)
{
    // With no fallback set, only the title is logged; the body is left out.
    if (fallback) {
        fallback(title, body);
        return;
    }
    qCInfo(lcDBusNotifications).noquote() << "notification:" << title;
    Q_UNUSED(body)
}

} // namespace corvalen::platform

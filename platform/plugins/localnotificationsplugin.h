#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QDateTime>
#include <QHash>
#include <QTimer>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// What puts a notification on the desktop. Main thread only.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    // Shows the notification `id`, replacing one shown before under the same id.
    virtual void show(qint64 id, const QString &title, const QString &body) = 0;
    // Takes the notification `id` off the desktop; nothing when none is shown.
    virtual void close(qint64 id) = 0;

    // Set by the plugin: the user activated the notification `id`.
    std::function<void(qint64 id)> onActivated;
    // Where the desktop has no notification service: what shows one instead (the tray's
    // balloon); unset, a log line is all.
    std::function<void(const QString &title, const QString &body)> fallback;
};

// The wall clock schedules are kept in. Main thread only.
class NotificationClock {
public:
    virtual ~NotificationClock() = default;
    virtual QDateTime now() const = 0;
};

class SystemNotificationClock final : public NotificationClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

// Notifications scheduled and shown by the app itself.
//
// Channel "corvalen/local_notifications", calls from the app:
//   "initialize"    -> true (without a service the fallback shows them)
//   "zonedSchedule" {"id": int, "title", "body", "payload": text, "at": int ms since the
//                   epoch} -> null; replaces a schedule of the same id
//   "cancel"        {"id": int} -> null; drops the schedule and closes a shown one
//   "getNotificationAppLaunchDetails" -> {"didNotificationLaunchApp": false}: on this
//                   desktop a notification never starts the app
// Bad arguments answer "argument_error"; any other method "not implemented".
// Calls to the app on "corvalen/local_notifications/events":
//   "onTap" {"id", "payload"} when a notification the plugin showed is activated.
//
// Each schedule is a wall-clock target. One timer wakes at the earliest target but never
// more than kRearmCap ahead (a QTimer cannot hold days), and every wake fires whatever the
// clock says is due, once: after a suspend or a clock change a notification comes late,
// never twice. Main thread only.
class LocalNotificationsPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "LocalNotificationsPlugin";
    static constexpr char kChannelName[] = "corvalen/local_notifications";
    static constexpr char kEventChannelName[] = "corvalen/local_notifications/events";
    static constexpr std::chrono::milliseconds kRearmCap{std::chrono::hours(1)};

    struct Schedule {
        qint64 id = 0;
        QString title;
        QString body;
        QString payload;
        QDateTime at;
    };

    // Over a DBusNotificationPresenter on the session bus and the system clock.
    static LocalNotificationsPlugin *registerWith(toolkit::PluginRegistry &registry,
                                                  const PluginHost &host);
    static LocalNotificationsPlugin *registerWith(toolkit::PluginRegistry &registry,
                                                  std::shared_ptr<NotificationPresenter> presenter,
                                                  std::shared_ptr<NotificationClock> clock);

    LocalNotificationsPlugin(std::shared_ptr<NotificationPresenter> presenter,
                             std::shared_ptr<NotificationClock> clock);
    ~LocalNotificationsPlugin() override;

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

    // What shows a notification when the desktop has no service (the tray sets it).
    void setFallback(std::function<void(const QString &title, const QString &body)> fallback);

    // Shows what is due by the clock, then arms the timer for the next target.
    void wake();

    const QList<Schedule> &schedules() const { return m_schedules; }
    // How far ahead the timer is armed; nullopt when nothing is scheduled.
    std::optional<std::chrono::milliseconds> armedFor() const;
    int wakeCount() const { return m_wakes; }
    void setRearmCapForTesting(std::chrono::milliseconds cap) { m_cap = cap; }

private:
    void schedule(Schedule entry);
    void cancel(qint64 id);
    void arm();
    void activated(qint64 id);

    std::shared_ptr<NotificationPresenter> m_presenter;
    std::shared_ptr<NotificationClock> m_clock;
    QList<Schedule> m_schedules;
    QHash<qint64, QString> m_shownPayloads;
    std::unique_ptr<QTimer> m_timer;
    std::chrono::milliseconds m_cap = kRearmCap;
    int m_wakes = 0;
};

} // namespace corvalen::platform

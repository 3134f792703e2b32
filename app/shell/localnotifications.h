#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

class QWidget;

namespace corvalen::app {

// Notifications the configuration lists ("notification_list"), scheduled through the
// host's local-notification service. Main thread only.
//
// Channel "corvalen/local_notifications", calls from the app:
//   "initialize"    -> bool, whether the service can show notifications
//   "zonedSchedule" {"id": int64, "title", "body", "payload": text, "at": int64 ms since
//                   the epoch} -> null; a later call with the same id replaces it
//   "cancel"        {"id": int64} -> null
// Calls from the host on "corvalen/local_notifications/events":
//   "onTap" {"id": int64, "payload": text}, when the user activates a notification.
inline constexpr char kLocalNotificationsChannel[] = "corvalen/local_notifications";
inline constexpr char kLocalNotificationEventsChannel[] = "corvalen/local_notifications/events";
// The host answers at once; this only guards against one that never does.
inline constexpr std::chrono::milliseconds kLocalNotificationsCallLimit{5000};
// The bound of the numbers that stand for text ids.
inline constexpr qint64 kNotificationIdBound = 2147483648;

// An entry of the configured list that passed the filter.
struct FilteredNotification {
    QString title;
    QString payload;
    qint64 notificationId = 0;
    QString url;
    bool delayed = false;
    std::optional<qint64> delayTime; // delayed entries: none when the text is no integer
    QString delayUnit;               // delayed entries: "days" when missing
};

// Sets up the service once, when "privacyPolicyAgreed" is stored true or `force` is set;
// afterwards notificationsReady() holds for the life of the process. Without the app's
// messenger, or when the host does not answer, nothing is set up.
QCoro::Task<void> initNotificationsIfAgreed(bool force = false);
bool notificationsReady();
// The desktop's service has no permission to read or ask for: ready means enabled.
bool notificationsEnabled();
QCoro::Task<void> askNotificationPermission(const QWidget *context);

// Filters the configured list and schedules what passed, relative to "appLaunchTime"
// (the configuration apply runs it after every apply). Does nothing before ready.
QCoro::Task<void> scheduleConfiguredNotifications();
// The filter; keeps "storedNotifications" up to date. A malformed list gives no entries
// and leaves the stored map as it was.
QCoro::Task<std::vector<FilteredNotification>> filterConfiguredNotifications(QString listText);
// Cancels the scheduled notification of a stored key whose value is true; not awaited.
void cancelStoredNotification(const QString &key, bool value);

// A tap: opens the payload link and logs "notification_click"; an empty payload does nothing.
QCoro::Task<void> handleNotificationTap(qint64 id, QString payload);
// Asks the service whether a notification launched the app; when one did, its tap is
// handled as handleNotificationTap does. Any failure of the question ends it quietly.
QCoro::Task<void> handleNotificationLaunch();
// A pushed message's id is stored as shown (never scheduled again).
QCoro::Task<void> markNotificationShown(QString id);

// A number for a text id: the decimal forms of its UTF-16 code units, summed in runs of
// twelve digits, as a non-negative remainder of `bound`. The same text always gives the
// same number.
qint64 numericIdOf(const QString &text, qint64 bound = kNotificationIdBound);

// Tests: the clock the scheduling reads, and a fresh start (not ready, events unbound).
void setNotificationClockForTesting(std::function<QDateTime()> now);
void resetNotificationsForTesting();

} // namespace corvalen::app

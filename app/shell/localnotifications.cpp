/*
 * Turns the configured notification list into calls on the local notifications channel and handles
 * taps on what was shown. Initialisation has to succeed first, since scheduling stops at once
 * without its flag. Scheduling then filters the list, saves a mark for each accepted id, cancels
 * the delayed notifications and schedules the accepted entries. The stored marks link one run to
 * the next: false keeps an immediate entry from passing again, true has a delayed one cancelled
 * before it is scheduled anew. Tap events and a launch by tap both end in handleNotificationTap().
 */
#include "app/shell/localnotifications.h"

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/account/state/usermodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/servertime.h"
#include "app/foundation/versiontests.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/registry.h"
#include "app/ui/linkopening.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using NotifyJson = nlohmann::ordered_json;

// Holds a JSON object from the decimal id to a boolean: {"17": true, "18": false} means 17 was
// accepted as delayed and 18 as immediate.
constexpr char kNotifyStoredKey[] = "storedNotifications";
constexpr char kNotifyLaunchTimeKey[] = "appLaunchTime";
constexpr char kNotifyTapMethod[] = "onTap";
// The first immediate notification waits this long after the launch, each one then 5 s more.
constexpr qint64 kNotifyLaunchQuietSeconds = 30;
constexpr qint64 kNotifyImmediateSpacingSeconds = 5;
constexpr qint64 kNotifyDefaultDelay = 7;
// 36525 days are a hundred years, 3155760000 seconds.
constexpr qint64 kNotifyMaxDelaySeconds = qint64(36525) * 86400;

bool g_notifyReady = false;

std::function<QDateTime()> &notifyClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime notifyNow()
{
    const auto &clock = notifyClock();
    return clock ? clock() : QDateTime::currentDateTime();
}

std::shared_ptr<KeyValueStore> notifyStore()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// A JSON value as the text the configuration means by it: texts as they are, other
// scalars in their JSON spelling.
QString notifyTextOf(const NotifyJson &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // A null text, not an empty one: the filter tells them apart with isNull() when it picks the
    // default delay unit.
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

std::optional<qint64> notifyIntegerOf(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// A number in text form is the id itself, so "17" gives 17; other text is hashed by numericIdOf().
// A missing id is hashed from empty text and gives 0, so entries without an id share one mark.
qint64 notifyIdOf(const QString &text)
{
    return notifyIntegerOf(text).value_or(numericIdOf(text, kNotificationIdBound));
}

// The stored map; an empty one when missing or unreadable.
nlohmann::json readStoredNotifications()
{
    auto store = notifyStore();
    const std::optional<QString> text =
        store ? store->getString(QLatin1String(kNotifyStoredKey)) : std::nullopt;
    if (!text || text->isEmpty())
        return nlohmann::json::object();
    auto parsed = toolkit::parseBoundedPlainJson(text->toStdString());
    if (!parsed || !parsed.value->is_object())
        return nlohmann::json::object();
    return std::move(*parsed.value);
}

QCoro::Task<void> saveStoredNotifications(nlohmann::json stored)
{
    auto store = notifyStore();
    if (!store)
        co_return;
    QString key = QLatin1String(kNotifyStoredKey);
    QString text = QString::fromStdString(stored.dump());
    co_await store->setString(std::move(key), std::move(text));
}

// Milliseconds since the epoch, or a date-time text.
std::optional<QDateTime> notifyTimeOf(const NotifyJson &value)
{
    const QString text = notifyTextOf(value);
    // Digits are tried first, so the text "2025" means 2025 ms after the epoch and not the year.
    if (const auto ms = notifyIntegerOf(text))
        return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    return tryParseDate(text);
}

QVariantList notifyAudienceList(const NotifyJson &value)
{
    const QVariant entries = platform::jsonToVariant(value);
    if (entries.typeId() == QMetaType::QVariantList)
        return entries.toList();
    // A single value counts as a list of one, so an audience may be written without brackets.
    return QVariantList{entries};
}

// A member that must be text when present (null counts as absent).
bool notifyTextOrAbsent(const NotifyJson &entry, const char *key)
{
    const auto it = entry.find(key);
    return it == entry.end() || it->is_null() || it->is_string();
}

// Seconds after the launch; throws std::out_of_range past a century (the entry is skipped).
qint64 notifyDelayOf(const FilteredNotification &entry)
{
    const qint64 n = entry.delayTime.value_or(kNotifyDefaultDelay);
    const QString unit = entry.delayUnit.toLower();
    // Unknown units count as days, as does "days" itself. "2" with "h" gives 7200 seconds; no
    // number with "days" gives 7 * 86400 = 604800.
    qint64 unitSeconds = 86400;
    if (unit == QLatin1String("h") || unit == QLatin1String("hour") ||
        unit == QLatin1String("hours"))
        unitSeconds = 3600;
    else if (unit == QLatin1String("m") || unit == QLatin1String("min") ||
             unit == QLatin1String("minute") || unit == QLatin1String("minutes"))
        unitSeconds = 60;
    else if (unit == QLatin1String("s") || unit == QLatin1String("sec") ||
             unit == QLatin1String("second") || unit == QLatin1String("seconds"))
        unitSeconds = 1;
    // The limit is divided instead of the delay multiplied, so a huge number is refused before it
    // can overflow. For days the accepted range is -36525 to 36525.
    if (n > kNotifyMaxDelaySeconds / unitSeconds || n < -kNotifyMaxDelaySeconds / unitSeconds)
        throw std::out_of_range("the delay is beyond a century");
    return n * unitSeconds;
}

QCoro::Task<bool> notifyCall(QString method, QVariantMap arguments)
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return false;
    toolkit::MethodChannel channel(messenger, QLatin1String(kLocalNotificationsChannel));
    auto call = channel.invokeMethod(method, arguments);
    const auto response =
        co_await toolkit::withTimeout(std::move(call), kLocalNotificationsCallLimit);
    if (!response || !response->isSuccess()) {
        debugLog(QStringLiteral("Local notifications: ") + method + QStringLiteral(" failed"));
        co_return false;
    }
    // A successful answer fails the call only when it is an explicit false; an empty or other
    // value counts as done.
    co_return response->value.typeId() != QMetaType::Bool || response->value.toBool();
}

QCoro::Task<void> notifyCancel(qint64 id)
{
    QString method = QStringLiteral("cancel");
    QVariantMap arguments{{QStringLiteral("id"), id}};
    co_await notifyCall(std::move(method), std::move(arguments));
}

QCoro::Task<void> notifySchedule(FilteredNotification entry, QDateTime at)
{
    QString method = QStringLiteral("zonedSchedule");
    // The entry's payload is the visible body, while its url travels under "payload", the name
    // from which the tap handlers read the link to open.
    QVariantMap arguments{{QStringLiteral("id"), entry.notificationId},
                          {QStringLiteral("title"), entry.title},
                          {QStringLiteral("body"), entry.payload},
                          {QStringLiteral("payload"), entry.url},
                          {QStringLiteral("at"), at.toMSecsSinceEpoch()}};
    co_await notifyCall(std::move(method), std::move(arguments));
}

void answerNotificationEvent(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    if (call.method != QLatin1String(kNotifyTapMethod)) {
        result->notImplemented();
        return;
    }
    const QVariantMap tap = call.arguments.toMap();
    // Answered before the tap is handled, so the caller does not wait for the link to open.
    result->success();
    toolkit::spawn(handleNotificationTap(tap.value(QStringLiteral("id")).toLongLong(),
                                         tap.value(QStringLiteral("payload")).toString()));
}

// The filter's work on a parsed list; throws std::invalid_argument on a malformed entry.
std::vector<FilteredNotification> filterNotificationEntries(const NotifyJson &entries,
                                                            nlohmann::json &stored,
                                                            const UserModel *user,
                                                            const QDateTime &now)
{
    if (!entries.is_array())
        throw std::invalid_argument("the list is not a JSON list");
    std::vector<FilteredNotification> out;
    for (const NotifyJson &entry : entries) {
        // A throw here rejects the entire list, not just this entry, and the caller then saves no
        // marks.
        if (!entry.is_object())
            throw std::invalid_argument("an entry is not an object");
        const QString idText = entry.contains("id") ? notifyTextOf(entry["id"]) : QString();
        const qint64 id = notifyIdOf(idText);
        // The key comes from the parsed number, so the JSON values 17, "17" and "017" share one
        // mark.
        const std::string key = std::to_string(id);

        const QString disabled =
            entry.contains("disabled") ? notifyTextOf(entry["disabled"]).toLower() : QString();
        // The mark stays as it is: a delayed entry disabled later is still cancelled through its
        // true mark and is not scheduled again.
        if (disabled == QLatin1String("true") || disabled == QLatin1String("1") ||
            disabled == QLatin1String("on"))
            continue;
        // Forgets the id as well, so an immediate entry can pass again if it is enabled later.
        if (disabled == QLatin1String("remove")) {
            stored.erase(key);
            continue;
        }

        const QVariant maxVersion = entry.contains("max_version")
                                        ? platform::jsonToVariant(entry["max_version"])
                                        : QVariant();
        const QVariant minVersion = entry.contains("min_version")
                                        ? platform::jsonToVariant(entry["min_version"])
                                        : QVariant();
        if (isOutsideVersionRange(maxVersion, minVersion))
            continue;

        const bool delayed = entry.contains("delay_time");
        // An immediate entry passes once: a mark of either value blocks it, and so does an earlier
        // entry with the same id in this list. Delayed entries skip the test because each run
        // cancels and schedules them again.
        if (!delayed && stored.contains(key))
            continue;

        // Exclusion is tested first, so a user who matches both lists is left out. Without
        // "include" the entry is for everyone not excluded.
        if (entry.contains("exclude") &&
            anyAudienceMatch(notifyAudienceList(entry["exclude"]), user))
            continue;
        if (entry.contains("include") &&
            !anyAudienceMatch(notifyAudienceList(entry["include"]), user))
            continue;

        if (entry.contains("start_time")) {
            const auto start = notifyTimeOf(entry["start_time"]);
            // An unreadable time drops the entry rather than lifting its limit. Both limits are
            // inclusive: an entry passes when now equals its start or its end.
            if (!start || now < *start)
                continue;
        }
        if (entry.contains("end_time")) {
            const auto end = notifyTimeOf(entry["end_time"]);
            if (!end || now > *end)
                continue;
        }

        // Checked only after the filters, so a wrong type in an entry that was skipped does not
        // spoil the list.
        for (const char *member : {"title", "payload", "url"})
            if (!notifyTextOrAbsent(entry, member))
                throw std::invalid_argument(std::string(member) + " is not text");
        // The delay must be text: "3" is accepted, while the JSON number 3 rejects the list.
        if (delayed &&
            (!notifyTextOrAbsent(entry, "delay_time") || !notifyTextOrAbsent(entry, "delay_unit")))
            throw std::invalid_argument("the delay is not text");

        // Changes only the caller's copy; it is saved once the whole list has been read.
        stored[key] = delayed;
        FilteredNotification filtered;
        filtered.title = entry.contains("title") ? notifyTextOf(entry["title"]) : QString();
        filtered.payload = entry.contains("payload") ? notifyTextOf(entry["payload"]) : QString();
        filtered.url = entry.contains("url") ? notifyTextOf(entry["url"]) : QString();
        filtered.notificationId = id;
        filtered.delayed = delayed;
        if (delayed) {
            // A null or non-numeric delay leaves this unset, and notifyDelayOf() then uses the
            // default of 7.
            filtered.delayTime = notifyIntegerOf(notifyTextOf(entry["delay_time"]));
            const QString unit =
                entry.contains("delay_unit") ? notifyTextOf(entry["delay_unit"]) : QString();
            filtered.delayUnit = unit.isNull() ? QStringLiteral("days") : unit;
        }
        out.push_back(std::move(filtered));
    }
    return out;
}

} // namespace

QCoro::Task<void> initNotificationsIfAgreed(bool force)
{
    // A failed attempt leaves the flag false, so a later call tries again; after a success further
    // calls do nothing.
    if (g_notifyReady)
        co_return;
    auto store = notifyStore();
    // A missing store or a missing answer counts as no agreement; only `force` gets past that.
    const bool agreed =
        store && store->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
    if (!agreed && !force)
        co_return;
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return;
    // Installed before "initialize" is sent, so a tap reported during that call already finds its
    // handler.
    toolkit::MethodChannel(messenger, QLatin1String(kLocalNotificationEventsChannel))
        .setMethodCallHandler(&answerNotificationEvent);
    QString method = QStringLiteral("initialize");
    QVariantMap arguments;
    const bool ready = co_await notifyCall(std::move(method), std::move(arguments));
    if (ready)
        g_notifyReady = true;
}

bool notificationsReady()
{
    return g_notifyReady;
}

bool notificationsEnabled()
{
    return g_notifyReady;
}

QCoro::Task<void> askNotificationPermission(const QWidget *)
{
    co_return;
}

QCoro::Task<std::vector<FilteredNotification>> filterConfiguredNotifications(QString listText)
{
    nlohmann::json stored = readStoredNotifications();
    std::unique_ptr<UserModel> backgroundUser;
    const auto &isBackground = RemoteConfig::shared().hooks().isBackgroundRun;
    if (isBackground && isBackground()) {
        // No app root in a background run: the audience needs a model of its own.
        backgroundUser = std::make_unique<UserModel>();
        // The audience tests below need the loaded user, so the wait comes before the filter. In
        // the foreground the pointer stays null.
        co_await backgroundUser->whenReady();
    }
    std::vector<FilteredNotification> entries;
    auto parsed = toolkit::parseBoundedJson(listText.toStdString());
    try {
        if (!parsed)
            throw std::invalid_argument("the list is not JSON");
        entries =
            filterNotificationEntries(*parsed.value, stored, backgroundUser.get(), notifyNow());
    } catch (const std::exception &error) {
        debugLog(QStringLiteral("Configured notifications unreadable: ") +
                 QString::fromUtf8(error.what()));
        // Returns without saving: entries before the malformed one may already have changed the
        // local marks, and those changes must not be stored.
        co_return {};
    }
    // Awaited before returning, because the scheduler reads the marks back from the store.
    co_await saveStoredNotifications(std::move(stored));
    co_return entries;
}

void cancelStoredNotification(const QString &key, bool value)
{
    // False marks belong to immediate notifications, which are left alone.
    if (!value)
        return;
    toolkit::spawn(notifyCancel(notifyIntegerOf(key).value_or(0)));
}

QCoro::Task<void> scheduleConfiguredNotifications()
{
    const auto listIt = remoteConfig().constFind(QStringLiteral("notification_list"));
    if (listIt == remoteConfig().constEnd() || listIt->isNull())
        co_return;
    // Has to come before the filter, which marks what it accepts. An immediate entry filtered
    // while nothing can be scheduled would be marked and never shown.
    if (!notificationsEnabled())
        co_return;
    // Copied, because the configuration may be replaced during the awaits below and the iterator
    // would no longer be valid.
    const QString listText = *listIt;
    const std::vector<FilteredNotification> entries =
        co_await filterConfiguredNotifications(listText);

    const QDateTime now = notifyNow();
    // Delays count from the stored launch time, or from now when it is missing or unreadable.
    QDateTime base = now;
    if (auto store = notifyStore()) {
        if (const auto launch = store->getString(QLatin1String(kNotifyLaunchTimeKey)))
            if (const auto parsed = tryParseDate(*launch))
                base = parsed->toLocalTime();
    }

    // The cancels come ahead of the scheduling loop, since a later one would remove what was just
    // scheduled under the same id. Entries that have left the list keep their true mark, so they
    // are cancelled too.
    const nlohmann::json stored = readStoredNotifications();
    for (const auto &[key, value] : stored.items())
        cancelStoredNotification(QString::fromStdString(key),
                                 value.is_boolean() && value.get<bool>());

    // The rest of the quiet time. Launched 10 s ago, this is 20, so immediate entries come 25 s,
    // 30 s and so on from now; launched over 30 s ago it is 0, and they come after 5 s, 10 s and
    // so on.
    qint64 spacing = std::max<qint64>(0, now.secsTo(base.addSecs(kNotifyLaunchQuietSeconds)));
    for (const FilteredNotification &entry : entries) {
        // Caught per entry, so a delay out of range costs only that entry and the loop goes on.
        try {
            if (entry.delayed) {
                const QDateTime at = base.addSecs(notifyDelayOf(entry));
                // A delay of 10 s handled 15 s after the launch is already past and is left out.
                if (at > now)
                    co_await notifySchedule(entry, at);
                continue;
            }
            // Raised before the call, so an entry that fails still uses up its slot. Slots count
            // from the fixed `now`, so slow calls do not shift them.
            spacing += kNotifyImmediateSpacingSeconds;
            const QDateTime at = now.addSecs(spacing);
            co_await notifySchedule(entry, at);
            // Logged after the schedule call ends, ahead of the time the notification is due.
            logEvent(QStringLiteral("notification_show"),
                     {{QStringLiteral("id"), entry.notificationId},
                      {QStringLiteral("title"), entry.title}});
        } catch (const std::exception &error) {
            debugLog(QStringLiteral("A notification was not scheduled: ") +
                     QString::fromUtf8(error.what()));
        }
    }
}

QCoro::Task<void> handleNotificationTap(qint64 id, QString payload)
{
    // Without a link nothing is opened and no click is logged.
    if (payload.isEmpty())
        co_return;
    QVariantMap eventParams;
    std::optional<QString> type;
    co_await openLink(payload, false, std::move(eventParams), std::move(type));
    // A tap carries no title, so the id fills that parameter too.
    logEvent(QStringLiteral("notification_click"),
             {{QStringLiteral("id"), id}, {QStringLiteral("title"), id}});
}

QCoro::Task<void> handleNotificationLaunch()
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return;
    // Calls the channel directly because notifyCall() reduces the answer to true or false and the
    // details are needed here.
    toolkit::MethodChannel channel(messenger, QLatin1String(kLocalNotificationsChannel));
    auto call = channel.invokeMethod(QStringLiteral("getNotificationAppLaunchDetails"));
    const auto response =
        co_await toolkit::withTimeout(std::move(call), kLocalNotificationsCallLimit);
    if (!response || !response->isSuccess()) {
        debugLog(QStringLiteral("Local notifications: no launch details"));
        co_return;
    }
    const QVariantMap details = response->value.toMap();
    const QVariant tapped = details.value(QStringLiteral("notificationResponse"));
    // Both the flag and a tap map are required; an ordinary start ends here.
    if (!details.value(QStringLiteral("didNotificationLaunchApp")).toBool() ||
        tapped.typeId() != QMetaType::QVariantMap)
        co_return;
    const QVariantMap tap = tapped.toMap();
    co_await handleNotificationTap(tap.value(QStringLiteral("id")).toLongLong(),
                                   tap.value(QStringLiteral("payload")).toString());
}

QCoro::Task<void> markNotificationShown(QString id)
{
    if (id.isEmpty())
        co_return;
    nlohmann::json stored = readStoredNotifications();
    // Uses the same id rule as the filter, so the mark blocks the matching immediate entry.
    // Overwriting a true mark also stops later runs from cancelling that id.
    stored[std::to_string(notifyIdOf(id))] = false;
    co_await saveStoredNotifications(std::move(stored));
}

// Joins the decimal UTF-16 codes of the text and adds them up in runs of at least 12 digits: "abc"
// gives 97, 98, 99, so 979899, then the remainder by `bound`. The result lies between 0 and bound
// - 1. Different texts can share an id. Stored marks use these ids as keys, so a changed formula
// would no longer find them.
qint64 numericIdOf(const QString &text, qint64 bound)
{
    if (bound <= 0)
        return 0;
    constexpr qint64 kRunMask = 0x7FFFFFFFFFF;
    constexpr qint64 kSumMask = 0x7FFFFFFFFFFFF;
    qint64 sum = 0;
    QString digits;
    for (const QChar unit : text) {
        digits += QString::number(unit.unicode());
        // A run holds at most 11 digits before a code of up to 5 is added, so 16 digits at most,
        // which fits in 64 bits. The masks keep the sum from overflowing or turning negative.
        if (digits.size() >= 12) {
            sum = (sum + (digits.toLongLong() & kRunMask)) & kSumMask;
            digits.clear();
        }
    }
    // The last run is shorter than 12 digits and would otherwise be lost; for short texts it is
    // the whole sum.
    if (!digits.isEmpty())
        sum = (sum + digits.toLongLong()) & kSumMask;
    return sum % bound;
}

void setNotificationClockForTesting(std::function<QDateTime()> now)
{
    // An empty function brings back the system clock.
    notifyClock() = std::move(now);
}

void resetNotificationsForTesting()
{
    // Clearing the flag lets initNotificationsIfAgreed() run in full again, including the tap
    // handler removed below.
    g_notifyReady = false;
    notifyClock() = {};
    if (toolkit::BinaryMessenger *messenger = appMessenger())
        toolkit::MethodChannel(messenger, QLatin1String(kLocalNotificationEventsChannel))
            .setMethodCallHandler({});
}

} // namespace corvalen::app

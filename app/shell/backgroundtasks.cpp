/*
 * Refreshes the remote configuration without a screen. The two C entries at the end spawn a
 * coroutine and return before it ends; both lead to runBackgroundTask, which prepares the
 * services, loads user, hosts and notifications side by side, logs the run and then tries hosts in
 * turn. One process-wide flag, set as a run begins, tells the remote configuration through a hook
 * that it is working in the background.
 */
#include "app/shell/backgroundtasks.h"

#include <QDateTime>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/servertime.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/builtinhosts.h"
#include "app/service/discovery/hostsearch.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/localnotifications.h"
#include "app/shell/registry.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

// Set when a run starts and left set when it ends; only the test reset clears it.
bool g_backgroundRun = false;

QCoro::Task<void> backgroundLoadUser(UserModel *users)
{
    // The model restores the stored user as it is made.
    co_await users->whenReady();
}

QCoro::Task<void> backgroundLoadHosts()
{
    co_await HostSearch::shared().loadSavedHostLists();
}

// Either source of roles is enough, so a remembered administrator still counts when no user is
// loaded.
bool backgroundUserIsAdmin(const UserModel &users)
{
    const QString admin = QStringLiteral("admin");
    return (users.user() && users.user()->roles.contains(admin)) ||
           users.rememberedRoles().contains(admin);
}

// Takes the id by value because the coroutine can outlive the caller's buffer. A run that fails
// with a standard exception is caught inside runBackgroundTask, so the callback is still told. The
// bytes it receives live only for that call, so it must copy them to keep them.
QCoro::Task<void> finishBackgroundFetch(QString taskId, void (*finished)(const char *))
{
    co_await runBackgroundTask(QStringLiteral("background"));
    if (finished)
        finished(taskId.toUtf8().constData());
}

} // namespace

bool isBackgroundRun()
{
    return g_backgroundRun;
}

void resetBackgroundRunForTesting()
{
    g_backgroundRun = false;
    RemoteConfig::shared().hooks().isBackgroundRun = {};
}

QCoro::Task<void> logScheduledRun(QString type, QString state)
{
    // The type is trimmed and lowered, so "Background" and "background" share the key
    // "backgroundLastRun". The old value has to be read before the new time is stored over it.
    const QString key = type.trimmed().toLower() + QStringLiteral("LastRun");
    auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    const QString last = store ? store->getString(key).value_or(QString()) : QString();
    const QDateTime now = QDateTime::currentDateTime();
    if (store)
        co_await store->setString(key, localTimeText(now));

    qint64 minutes = 0;
    if (!last.isEmpty()) {
        const std::optional<QDateTime> lastTime = tryParseDate(last);
        // An unreadable stored time falls back to now and gives 0. The division drops the
        // remainder, so 150 seconds count as 2 minutes.
        minutes = (lastTime ? *lastTime : now).secsTo(now) / 60;
    }
    // Cuts the seconds and the fraction: in "10:30:45.123" the dot is at 8, so the first 5
    // characters, "10:30", remain. Text without a dot, or with fewer than three characters before
    // it, is kept whole.
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    const QString lastRun = dot >= 3 ? last.left(dot - 3) : last;
    const QString typeText =
        type + QLatin1Char(' ') + (state.isEmpty() ? QString() : QStringLiteral("- ") + state);
    logEvent(QStringLiteral("scheduled_process_run"), {{QStringLiteral("value"), last.isEmpty()},
                                                       {QStringLiteral("type"), typeText},
                                                       {QStringLiteral("duration"), minutes},
                                                       {QStringLiteral("last_run"), lastRun}});
    debugLog(QStringLiteral("[BackgroundFetch] Event ") + type + QStringLiteral(": ") + typeText);
}

namespace {
constexpr int kHeadlessRefreshMinutes = 15;
} // namespace

// The whole run sits in one try block because the entries spawn it and have no result to look at;
// a standard exception from any awaited step ends the run with a log line.
QCoro::Task<void> runBackgroundTask(QString type, bool headless, BackgroundRunSteps steps)
{
    try {
        // The flag and its hook are set before the services are registered, so whatever asks
        // during registration already sees a background run.
        g_backgroundRun = true;
        RemoteConfig::shared().hooks().isBackgroundRun = &isBackgroundRun;
        // A headless run has no interval of its own yet.
        if (headless && RemoteConfig::shared().configRefreshMinutes() < 1)
            RemoteConfig::shared().setConfigRefreshMinutes(kHeadlessRefreshMinutes);

        auto registration = steps.registerServices ? steps.registerServices : &registerServices;
        co_await registration();
        auto identity = steps.initDeviceIdentity ? steps.initDeviceIdentity : &initDeviceIdentity;
        co_await identity();

        // Declared before the task list, so the model is destroyed after it; the loading task
        // holds only a raw pointer to the model.
        auto users = std::make_unique<UserModel>();
        std::vector<QCoro::Task<void>> loading;
        loading.push_back(backgroundLoadUser(users.get()));
        loading.push_back(backgroundLoadHosts());
        loading.push_back(initNotificationsIfAgreed());
        co_await toolkit::waitAll(std::move(loading));

        // No UI can be reached on this desktop, so the run's state is always its own.
        const QString state = QStringLiteral("headless");
        // Logged before the "nextConfig" check, so a run that finds nothing due still counts as
        // the last run.
        co_await logScheduledRun(type, state);

        auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
        const std::optional<QString> nextText =
            store ? store->getString(QStringLiteral("nextConfig")) : std::nullopt;
        // A missing or unreadable time leaves this empty, and the refresh goes ahead at once.
        const std::optional<QDateTime> next = nextText ? tryParseDate(*nextText) : std::nullopt;
        if (next && *next > QDateTime::currentDateTimeUtc())
            co_return;

        // The order is the order of trial. Removing duplicates keeps the first occurrence, so a
        // current host that is also built in is tried once, in its earlier place.
        QStringList hosts;
        auto api = toolkit::ServiceLocator::instance().maybeGet<ApiClient>();
        if (api && !api->currentHost().isEmpty())
            hosts << api->currentHost();
        if (store && backgroundUserIsAdmin(*users)) {
            if (const auto saved = store->getString(QStringLiteral("host"));
                saved && !saved->isEmpty())
                hosts << *saved;
        }
        hosts << builtInHosts();
        hosts.removeDuplicates();

        // A foreground run sends "fh", since the state is the same for both types.
        const QString runState = type.left(1).toLower() + state.left(1).toLower();
        bool refreshed = false;
        for (const QString &host : std::as_const(hosts)) {
            RefreshConfigOptions o;
            o.host = host;
            o.state = runState;
            o.cachedFallback = false;
            o.waitForNotifications = true;
            const std::optional<QString> error = co_await refreshRemoteConfig(o);
            // No error text means success, which ends the loop; otherwise the next host gets its
            // turn.
            if (!error) {
                refreshed = true;
                break;
            }
            debugLog(QStringLiteral("[BackgroundFetch] configuration from a host failed: ") +
                     *error);
        }
        // Also reached when the host list was empty.
        if (!refreshed) {
            RecheckOptions quiet;
            quiet.quiet = true;
            co_await recheckHosts(quiet);
        }
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("[BackgroundFetch] run failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvalen::app

extern "C" void corvalen_background_fetch(const char *taskId, bool timedOut,
                                          void (*finished)(const char *taskId))
{
    using namespace corvalen::app;
    // Copied before the spawn, because the caller's pointer need not stay valid once this returns;
    // a null id becomes an empty one.
    const QString id = QString::fromUtf8(taskId ? taskId : "");
    // A timeout starts no run and hands the caller's own pointer straight back, null included.
    if (timedOut) {
        debugLog(QStringLiteral("[BackgroundFetch] Headless task timed-out: ") + id);
        if (finished)
            finished(taskId);
        return;
    }
    debugLog(QStringLiteral("[BackgroundFetch] Headless event received."));
    corvalen::toolkit::spawn(finishBackgroundFetch(id, finished));
}

extern "C" void corvalen_foreground_task_repeat()
{
    // Not headless, so the 15-minute default interval is not applied here.
    corvalen::toolkit::spawn(corvalen::app::runBackgroundTask(QStringLiteral("foreground"), false));
}

/*
 * Fetches the remote configuration when it is due, stores it, applies it to the app and plans the
 * next fetch. refreshRemoteConfig asks the API client whether the key is due, fetches, and hands
 * the reply to applyRemoteConfig, which sets the shared RemoteConfig and then updates what depends
 * on it, from the API mode to the refresh timer. A stale server stamp or the timer leads back to
 * refreshRemoteConfig. Translations, ads and tours are spawned, so they may still be loading when
 * the refresh returns.
 */
#include "app/content/state/configrefresh.h"

#include <QDateTime>

#include "app/content/state/contenthooks.h"
#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/currentuser.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/foundation/servertime.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/configfetch.h"
#include "app/service/translationfetch.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

const QString kConfigKey = QStringLiteral("config");
constexpr int kDefaultRefreshMinutes = 15;

// The pointer leads into parent and lasts only as long as parent is left unchanged; null means
// missing or no object.
const Json *configObjectAt(const Json &parent, const char *key)
{
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

QCoro::Task<void> loadAdsAndNotify(QString language,
                                   std::optional<std::chrono::milliseconds> timeLimit)
{
    // Awaited outside the condition: GCC 12 never frees a task awaited in an if's condition.
    const bool loaded = co_await loadAds(std::move(language), timeLimit);
    if (loaded)
        TranslationStore::shared().notifyListeners();
}

void refreshStaleConfig()
{
    toolkit::spawn(refreshRemoteConfig({.useServerStamp = true}));
}

} // namespace

// Answers a failure text, or none both after a successful refresh and when nothing was due. An
// ApiException or std::exception from the fetch or from applying becomes that text.
QCoro::Task<std::optional<QString>> refreshRemoteConfig(RefreshConfigOptions options)
{
    RemoteConfig &config = RemoteConfig::shared();
    // Fixed for this run, because the language may be switched during the waits; the check after
    // applying looks for that.
    const QString language = currentLanguage();
    const auto client = ApiClient::shared();
    if (!client)
        co_return QStringLiteral("The API client is not registered");

    FetchDueOptions due;
    due.language = language;
    due.useServerStamp = options.useServerStamp;
    due.maxAge = options.maxAge;
    if (!client->isFetchDue(kConfigKey, due)) {
        const auto held = config.configByLanguage().constFind(language);
        // applyRemoteConfig takes its own copy of the held configuration, so the store may change
        // while it runs.
        if (options.reapplyWhenNotDue && held != config.configByLanguage().cend())
            co_await applyRemoteConfig(*held, language);
        co_return std::nullopt;
    }

    client->setFetchInProgress(kConfigKey, true);
    std::optional<QString> failure;
    try {
        const QString token = currentUserToken();
        Json response = co_await fetchConfigurations(*client, options.host, options.cachedFallback,
                                                     options.state, options.timeLimit, token);
        toolkit::spawn(writeSecure(kServerConfigKey, QString::fromStdString(response.dump())));
        // Marked before applying, because applyRemoteConfig runs scheduleConfigRefresh, which
        // counts the next time from this fetch time.
        client->markFetched(kConfigKey, {.language = language});
        // Only a fetched configuration can be made stale by a reply's newer stamp.
        setStaleConfigHandler(&refreshStaleConfig);
        config.storeFetchedConfig(language, response);
        co_await applyRemoteConfig(response, language, options.waitForNotifications,
                                   options.timeLimit);
        // Cleared before the language check, as the repeat below asks isFetchDue about the same
        // key.
        client->setFetchInProgress(kConfigKey, false);
        if (currentLanguage() != language) {
            // The repeat keeps how to fetch but leaves useServerStamp, maxAge and
            // reapplyWhenNotDue at their defaults.
            RefreshConfigOptions again;
            again.host = options.host;
            again.state = options.state;
            again.cachedFallback = options.cachedFallback;
            again.waitForNotifications = options.waitForNotifications;
            again.timeLimit = options.timeLimit;
            co_return co_await refreshRemoteConfig(std::move(again));
        }
        co_return std::nullopt;
    } catch (const ApiException &error) {
        failure = error.toString();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    client->setFetchInProgress(kConfigKey, false);
    debugLog(QStringLiteral("The configuration was not refreshed: ") + *failure);
    co_return failure;
}

QCoro::Task<void> applyRemoteConfig(Json response, QString language, bool waitForNotifications,
                                    std::optional<std::chrono::milliseconds> timeLimit)
{
    RemoteConfig &config = RemoteConfig::shared();
    const RemoteConfigHooks &hooks = config.hooks();
    if (language.isEmpty())
        language = currentLanguage();
    config.setRemoteConfig(response, language);

    QVariantMap &updateMap = config.updateMap();
    // isUpdating is the one entry carried over; with no update object it is all the map holds.
    const bool wasUpdating = updateMap.value(QStringLiteral("isUpdating"), false).toBool();
    updateMap.clear();
    updateMap.insert(QStringLiteral("isUpdating"), wasUpdating);
    // "app_update" is preferred; when it is missing or no object, "update" inside "const" is used.
    const Json *update = configObjectAt(response, "app_update");
    if (!update) {
        if (const Json *legacy = configObjectAt(response, "const"))
            update = configObjectAt(*legacy, "update");
    }
    if (update) {
        for (auto it = update->begin(); it != update->end(); ++it)
            updateMap.insert(QString::fromStdString(it.key()), platform::jsonToVariant(it.value()));
    }

    config.setDerivedValues();
    if (const auto client = ApiClient::shared())
        client->refreshApiMode();

    if (hooks.applyInternetTestConfig)
        hooks.applyInternetTestConfig();
    if (const auto logService = toolkit::ServiceLocator::instance().maybeGet<LogService>())
        toolkit::spawn(logService->applyLogServiceConfig());
    if (hooks.loadConfiguredMenus)
        hooks.loadConfiguredMenus();

    const auto client = ApiClient::shared();
    if (client) {
        const auto stamps = response.find("last_modified");
        client->storeLastModified(stamps != response.end() ? *stamps : Json(), true);
    }

    // Skipped without a navigator context or a ready host. Listeners are told at once, and
    // loadAdsAndNotify tells them again when the ads have loaded.
    if (hooks.hasNavigatorContext && hooks.hasNavigatorContext() && client && client->hostReady()) {
        toolkit::spawn(loadRemoteTranslations(TranslationStore::shared(), language, timeLimit));
        toolkit::spawn(loadAdsAndNotify(language, timeLimit));
        if (hooks.loadRegions)
            hooks.loadRegions(language, timeLimit);
        toolkit::spawn(loadTours(language, timeLimit));
        TranslationStore::shared().notifyListeners();
    }

    if (hooks.mergeConfigHostLists)
        hooks.mergeConfigHostLists();
    config.applySessionTimeout();
    scheduleConfigRefresh();

    // QCoro tasks start when called, so scheduling begins before changed is emitted; only the
    // wait, or the spawn that replaces it, comes after.
    std::optional<QCoro::Task<void>> notifications;
    if (hooks.scheduleConfiguredNotifications)
        notifications.emplace(hooks.scheduleConfiguredNotifications());

    failedAdUnits().clear();
    Q_EMIT config.changed();

    if (notifications) {
        if (waitForNotifications)
            co_await std::move(*notifications);
        else
            toolkit::spawn(std::move(*notifications));
    }
}

void scheduleConfigRefresh()
{
    bool ok = false;
    RemoteConfig &config = RemoteConfig::shared();
    // Unreadable, zero and negative intervals all become 15 minutes.
    int interval = config.value(QStringLiteral("config_update_interval")).trimmed().toInt(&ok);
    if (!ok || interval < 1)
        interval = kDefaultRefreshMinutes;
    // The timer is restarted only when the interval differs, not at every applied configuration.
    if (interval != config.configRefreshMinutes()) {
        config.setConfigRefreshMinutes(interval);
        startConfigRefreshTimer();
    }
    // The present time stands in when there is no client or no fetch time for the current
    // language.
    QDateTime last = QDateTime::currentDateTime();
    if (const auto client = ApiClient::shared()) {
        if (const auto fetched = client->fetchTime(kConfigKey, currentLanguage()))
            last = *fetched;
    }
    // Three minutes early: an interval of 15 and a fetch at 12:00 store 12:12. The 64-bit factor
    // keeps the seconds from overflowing for large intervals.
    const QDateTime next = last.addSecs(qint64(interval - 3) * 60);
    if (const auto store = existingKeyValueStore())
        toolkit::spawn(store->setString(QStringLiteral("nextConfig"), localTimeText(next)));
}

void startConfigRefreshTimer()
{
    RemoteConfig::shared().startRefreshTimer([]() {
        RefreshConfigOptions options;
        // Read when the timer fires, so the age limit follows the interval then in force.
        options.maxAge = std::chrono::minutes(RemoteConfig::shared().configRefreshMinutes());
        toolkit::spawn(refreshRemoteConfig(std::move(options)));
    });
}

} // namespace corvalen::app

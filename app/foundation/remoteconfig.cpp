#include "app/foundation/remoteconfig.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimeZone>

#include "app/account/usermodel.h"
#include "app/content/contenthooks.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/shell/localnotifications.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// The desktop's counterpart of a resumed app: one of its windows has the focus.
bool isAppInForeground()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
}


const QString kConfigKey = QStringLiteral("config");
const QString kServerConfigKey = QStringLiteral("serverConfig");
constexpr int kDefaultRefreshMinutes = 15;
constexpr int kDefaultPopupLimit = 3;

QString textForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

std::optional<Json> decodeJson(const QString &text)
{
    if (text.isNull())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    return toolkit::parseBoundedJson(std::string_view(utf8.constData(), std::size_t(utf8.size()))).value;
}

const Json *findObject(const Json &parent, const char *key)
{
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

Json builtInPopularSites()
{
    auto site = [](const char *name, std::initializer_list<const char *> domains) {
        Json aliases = Json::array();
        for (const char *d : domains)
            aliases.push_back(d);
        return Json{{"name", name}, {"aliasURL", std::move(aliases)}, {"matchType", "contains"}};
    };
    return Json::array({
        site("Google", {"google.com", "googleapis.com", "gstatic.com"}),
        site("YouTube", {"youtube.com", "googlevideo.com"}),
        site("Facebook", {"facebook.com", "fbcdn.net"}),
    });
}

// UTC, a blank between date and time, milliseconds and a final Z.
QString storedTimeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

QCoro::Task<void> loadAdsAndNotify(QString language, std::optional<std::chrono::milliseconds> timeLimit)
{
    // Awaited outside the condition: GCC 12 never frees a task awaited in an if's condition.
    const bool loaded = co_await loadAds(std::move(language), timeLimit);
    if (loaded)
        TranslationStore::shared().notifyListeners();
}

} // namespace

RemoteConfig::RemoteConfig(QObject *parent) : QObject(parent), m_popularSites(builtInPopularSites()) {}
RemoteConfig::~RemoteConfig() = default;

RemoteConfig &RemoteConfig::shared()
{
    static auto *config = new RemoteConfig;
    return *config;
}

QString RemoteConfig::value(const QString &key, const QString &fallback) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.cend() || it->isNull() ? fallback : *it;
}

QCoro::Task<std::optional<QString>> RemoteConfig::refreshRemoteConfig(RefreshConfigOptions options)
{
    QPointer self(this);
    const QString language = currentLanguage();
    const auto client = ApiClient::shared();
    if (!client)
        co_return QStringLiteral("The API client is not registered");

    FetchDueOptions due;
    due.language = language;
    due.useServerStamp = options.useServerStamp;
    due.maxAge = options.maxAge;
    if (!client->isFetchDue(kConfigKey, due)) {
        const auto held = m_configByLanguage.constFind(language);
        if (options.reapplyWhenNotDue && held != m_configByLanguage.cend())
            co_await applyRemoteConfig(*held, language);
        co_return std::nullopt;
    }

    client->setFetchInProgress(kConfigKey, true);
    std::optional<QString> failure;
    try {
        const QString token = currentUserToken();
        Json response = co_await fetchConfigurations(*client, options.host, options.cachedFallback, options.state,
                                                     options.timeLimit, token);
        if (!self)
            co_return std::nullopt;
        toolkit::spawn(writeSecure(kServerConfigKey, QString::fromStdString(response.dump())));
        client->markFetched(kConfigKey, {.language = language});
        m_configByLanguage.insert(language, response);
        co_await applyRemoteConfig(response, language, options.waitForNotifications, options.timeLimit);
        if (!self)
            co_return std::nullopt;
        client->setFetchInProgress(kConfigKey, false);
        if (currentLanguage() != language) {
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

QCoro::Task<Json> RemoteConfig::fetchConfigurations(ApiClient &client, QString host,
                                                    std::optional<bool> cachedFallback, QString state,
                                                    std::optional<std::chrono::milliseconds> timeLimit,
                                                    QString token)
{
    QPointer self(this);
    QPointer clientGuard(&client);
    Json body = Json::object();
    body["active"] = m_hooks.isAppActive ? m_hooks.isAppActive() : isAppInForeground();
    body["token"] = token.toStdString();
    if (!state.isEmpty())
        body["state"] = state.toStdString();

    QString mode;
    if (!host.isEmpty())
        mode = client.apiModeFor(host);
    ApiRequestOptions request;
    request.params = std::move(body);
    request.mode = mode;
    request.absoluteUrl = !host.isEmpty();
    request.baseUrl = host;
    request.timeout = timeLimit;
    Json result = co_await client.apiRequest(endpointPath(client, endpoints::kConfigurations, host, mode),
                                             std::move(request));
    if (!self || !clientGuard)
        throw std::runtime_error("The configuration fetch was abandoned");

    if (!result.contains("error"))
        co_return endpointData(result, EndpointReply::Status);
    if (cachedFallback.value_or(!client.hostReady())) {
        const std::optional<Json> cached = co_await readSecureJson(kServerConfigKey);
        if (cached && cached->is_object())
            co_return *cached;
    }
    if (self) {
        m_configuredApiVersion = QStringLiteral("3");
        if (clientGuard)
            client.refreshApiMode();
    }
    throw ApiException(result["error"]);
}

void RemoteConfig::setRemoteConfig(const Json &response, const QString &language)
{
    const Json *source = findObject(response, "config");
    if (!source) {
        if (const Json *legacy = findObject(response, "const"))
            source = findObject(*legacy, "kv");
    }
    m_values.clear();
    if (source) {
        for (auto it = source->begin(); it != source->end(); ++it) {
            QString text = textForm(it.value());
            if (!text.isNull()) {
                text.replace(QLatin1String("\\n"), QLatin1String("\n"));
                text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
            }
            m_values.insert(QString::fromStdString(it.key()), text);
        }
    }
    m_values.insert(QStringLiteral("currentLang"), language);
}

void RemoteConfig::setDerivedValues()
{
    const QString version = value(QStringLiteral("api_version"));
    m_configuredApiVersion = version.isEmpty() ? QStringLiteral("3") : version;
    if (const auto client = ApiClient::shared())
        client->refreshApiMode();

    m_reviewSwitchOn = isSwitchOnFor(QStringLiteral("app_review_switch"));

    if (const auto modes = decodeJson(value(QStringLiteral("routing_modes"), QString())); modes && modes->is_object())
        m_routingModes = *modes;
    if (m_hooks.applySplitModeConfig)
        m_hooks.applySplitModeConfig();

    const std::string channel = appChannel().toStdString();
    if (!contains(QStringLiteral("node_region_masking"))) {
        m_regionMaskingOn = false;
    } else if (const auto masking = decodeJson(value(QStringLiteral("node_region_masking"), QString()));
               masking && masking->is_object()) {
        const auto entry = masking->find(channel);
        m_regionMaskingOn = entry != masking->end() && isSwitchOn(*entry);
    }

    m_anonymousStartPage = QStringLiteral("login");
    if (const auto pages = decodeJson(value(QStringLiteral("anonymous_start_page"), QString()));
        pages && pages->is_object()) {
        const auto entry = pages->find(channel);
        if (entry != pages->end() && !entry->is_null())
            m_anonymousStartPage = textForm(*entry);
    }

    m_couponEnabled = isSwitchOn(value(QStringLiteral("enable_coupon")));
    m_officialWebDomain = value(QStringLiteral("official_web_domain"));

    bool ok = false;
    const int limit = value(QStringLiteral("popup_display_limit")).trimmed().toInt(&ok);
    m_popupDisplayLimit = ok ? limit : kDefaultPopupLimit;

    if (contains(QStringLiteral("split_routing_popular_sites"))) {
        const auto sites = decodeJson(value(QStringLiteral("split_routing_popular_sites"), QString()));
        bool valid = sites && sites->is_array();
        if (valid) {
            for (const auto &site : *sites)
                valid = valid && site.is_object();
        }
        if (valid) {
            Json updated = *sites;
            for (auto &site : updated) {
                std::string logo;
                for (const auto &old : m_popularSites) {
                    if (old.is_object() && old.value("name", Json()) == site.value("name", Json())) {
                        logo = textForm(old.value("logo", Json(""))).toStdString();
                        break;
                    }
                }
                site["logo"] = logo;
            }
            m_popularSites = std::move(updated);
        } else {
            debugLog(QStringLiteral("split_routing_popular_sites is not a list of objects; keeping the previous list"));
        }
    }
}

QCoro::Task<void> RemoteConfig::applyRemoteConfig(Json response, QString language, bool waitForNotifications,
                                                  std::optional<std::chrono::milliseconds> timeLimit)
{
    QPointer self(this);
    if (language.isEmpty())
        language = currentLanguage();
    setRemoteConfig(response, language);

    const bool wasUpdating = m_updateMap.value(QStringLiteral("isUpdating"), false).toBool();
    m_updateMap.clear();
    m_updateMap.insert(QStringLiteral("isUpdating"), wasUpdating);
    const Json *update = findObject(response, "app_update");
    if (!update) {
        if (const Json *legacy = findObject(response, "const"))
            update = findObject(*legacy, "update");
    }
    if (update) {
        for (auto it = update->begin(); it != update->end(); ++it)
            m_updateMap.insert(QString::fromStdString(it.key()), platform::jsonToVariant(it.value()));
    }

    setDerivedValues();

    if (m_hooks.applyInternetTestConfig)
        m_hooks.applyInternetTestConfig();
    if (const auto logService = toolkit::ServiceLocator::instance().maybeGet<LogService>())
        toolkit::spawn(logService->applyLogServiceConfig());
    if (m_hooks.loadConfiguredMenus)
        m_hooks.loadConfiguredMenus();

    const auto client = ApiClient::shared();
    if (client) {
        const auto stamps = response.find("last_modified");
        client->storeLastModified(stamps != response.end() ? *stamps : Json(), true);
    }

    if (m_hooks.hasNavigatorContext && m_hooks.hasNavigatorContext() && client && client->hostReady()) {
        toolkit::spawn(TranslationStore::shared().loadRemoteTranslations(language, timeLimit));
        toolkit::spawn(loadAdsAndNotify(language, timeLimit));
        if (m_hooks.loadRegions)
            m_hooks.loadRegions(language, timeLimit);
        toolkit::spawn(loadTours(language, timeLimit));
        TranslationStore::shared().notifyListeners();
    }

    if (m_hooks.mergeConfigHostLists)
        m_hooks.mergeConfigHostLists();
    applySessionTimeout();
    scheduleConfigRefresh();

    std::optional<QCoro::Task<void>> notifications;
    if (m_hooks.scheduleConfiguredNotifications)
        notifications.emplace(m_hooks.scheduleConfiguredNotifications());
    else
        notifications.emplace(scheduleConfiguredNotifications());

    failedAdUnits().clear();
    Q_EMIT changed();

    if (notifications) {
        if (waitForNotifications)
            co_await std::move(*notifications);
        else
            toolkit::spawn(std::move(*notifications));
    }
}

void RemoteConfig::scheduleConfigRefresh()
{
    bool ok = false;
    int interval = value(QStringLiteral("config_update_interval")).trimmed().toInt(&ok);
    if (!ok || interval < 1)
        interval = kDefaultRefreshMinutes;
    if (interval != m_configRefreshMinutes) {
        m_configRefreshMinutes = interval;
        startConfigRefreshTimer();
    }
    QDateTime last = QDateTime::currentDateTime();
    if (const auto client = ApiClient::shared()) {
        if (const auto fetched = client->fetchTime(kConfigKey, currentLanguage()))
            last = *fetched;
    }
    const QDateTime next = last.addSecs(qint64(interval - 3) * 60);
    if (const auto store = existingKeyValueStore())
        toolkit::spawn(store->setString(QStringLiteral("nextConfig"), storedTimeText(next)));
}

void RemoteConfig::startConfigRefreshTimer()
{
    if (m_hooks.isBackgroundRun && m_hooks.isBackgroundRun())
        return;
    if (!m_refreshTimer) {
        m_refreshTimer = new QTimer(this);
        connect(m_refreshTimer, &QTimer::timeout, this, [this]() {
            RefreshConfigOptions options;
            options.maxAge = std::chrono::minutes(m_configRefreshMinutes);
            toolkit::spawn(refreshRemoteConfig(std::move(options)));
        });
    }
    m_refreshTimer->stop();
    m_refreshTimer->start(m_refreshTick);
}

void RemoteConfig::applySessionTimeout()
{
    bool ok = false;
    const int minutes = value(QStringLiteral("session_timeout_duration")).trimmed().toInt(&ok);
    // A negative pause cannot end a session; it is treated like any other unusable value.
    if (!ok || minutes < 0)
        return;
    if (m_hooks.setSessionTimeoutMinutes)
        m_hooks.setSessionTimeoutMinutes(minutes);
    else
        setAnalyticsSessionTimeout(std::chrono::minutes(minutes));
}

void RemoteConfig::resetForTesting()
{
    if (m_refreshTimer)
        m_refreshTimer->stop();
    m_values.clear();
    m_configByLanguage.clear();
    m_updateMap.clear();
    m_configuredApiVersion = QStringLiteral("3");
    m_reviewSwitchOn = false;
    m_routingModes = Json();
    m_regionMaskingOn = false;
    m_anonymousStartPage = QStringLiteral("login");
    m_couponEnabled = false;
    m_officialWebDomain.clear();
    m_popupDisplayLimit = kDefaultPopupLimit;
    m_popularSites = builtInPopularSites();
    m_configRefreshMinutes = 0;
    m_refreshTick = kConfigRefreshTick;
    m_hooks = {};
}

const QHash<QString, QString> &remoteConfig()
{
    return RemoteConfig::shared().values();
}

} // namespace corvalen::app

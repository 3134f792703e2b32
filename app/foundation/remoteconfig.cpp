/*
 * Turns the service's JSON response into a flat table of texts and computes typed settings from
 * it. setRemoteConfig replaces the table, and setDerivedValues must run after it, because the
 * settings are read only from that table. Some settings fall back to a default when their key is
 * missing or unusable, while others keep the result of the previous run. The refresh timer and the
 * session time-out are separate steps, and none of the steps emits changed.
 */
#include "app/foundation/remoteconfig.h"

#include <QTimer>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kDefaultPopupLimit = 3;

// A JSON null becomes a null QString, which value() later treats as having no value. Other
// non-texts become compact JSON, so an object such as {"a":1} can be stored in the table and
// decoded again by decodeJson.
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
    return toolkit::parseBoundedJson(std::string_view(utf8.constData(), std::size_t(utf8.size())))
        .value;
}

// The result points into `parent`, so it is usable only while `parent` lives unchanged.
const Json *findObject(const Json &parent, const char *key)
{
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

// These entries carry no "logo" member; setDerivedValues adds one only to lists taken from the
// configuration.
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

} // namespace

RemoteConfig::RemoteConfig(QObject *parent)
    : QObject(parent)
    , m_popularSites(builtInPopularSites())
{}
RemoteConfig::~RemoteConfig() = default;

RemoteConfig &RemoteConfig::shared()
{
    // Allocated once and never deleted, so references to it stay valid during static destruction
    // at exit.
    static auto *config = new RemoteConfig;
    return *config;
}

QString RemoteConfig::value(const QString &key, const QString &fallback) const
{
    const auto it = m_values.constFind(key);
    // A key stored with a null text gives the fallback here although contains() reports it as
    // present.
    return it == m_values.cend() || it->isNull() ? fallback : *it;
}

void RemoteConfig::setRemoteConfig(const Json &response, const QString &language)
{
    // The "config" object wins; "kv" inside "const" is read only when "config" is missing or not
    // an object. With neither, the table ends up holding just currentLang.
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
                // Replaces the two characters backslash and n with a real line feed.
                text.replace(QLatin1String("\\n"), QLatin1String("\n"));
                text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
            }
            m_values.insert(QString::fromStdString(it.key()), text);
        }
    }
    // Inserted last, so it overrides a currentLang sent in the response.
    m_values.insert(QStringLiteral("currentLang"), language);
}

void RemoteConfig::setDerivedValues()
{
    const QString version = value(QStringLiteral("api_version"));
    m_configuredApiVersion = version.isEmpty() ? QStringLiteral("3") : version;

    m_reviewSwitchOn = isSwitchOnFor(QStringLiteral("app_review_switch"));

    // A missing or undecodable value leaves the previous routing modes in place.
    if (const auto modes = decodeJson(value(QStringLiteral("routing_modes"), QString()));
        modes && modes->is_object())
        m_routingModes = *modes;
    // Runs after the routing modes are updated so the hook can read the new ones. The settings
    // computed further down still hold their previous values at this point.
    if (m_hooks.applySplitModeConfig)
        m_hooks.applySplitModeConfig();

    const std::string channel = appChannel().toStdString();
    // Three outcomes: a missing key turns masking off, an object decides by the entry for this
    // channel (no entry means off), and a present value that does not decode to an object keeps
    // the previous state.
    if (!contains(QStringLiteral("node_region_masking"))) {
        m_regionMaskingOn = false;
    } else if (const auto masking =
                   decodeJson(value(QStringLiteral("node_region_masking"), QString()));
               masking && masking->is_object()) {
        const auto entry = masking->find(channel);
        m_regionMaskingOn = entry != masking->end() && isSwitchOn(*entry);
    }

    // Reset on each run, so a start page from an earlier configuration does not outlive its entry.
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
    // " 5 " gives 5, while "abc" or a missing key gives 3. Negative numbers are accepted as they
    // are.
    m_popupDisplayLimit = ok ? limit : kDefaultPopupLimit;

    if (contains(QStringLiteral("split_routing_popular_sites"))) {
        const auto sites =
            decodeJson(value(QStringLiteral("split_routing_popular_sites"), QString()));
        // One entry that is not an object rejects the whole list, since value() below throws on
        // non-objects. An empty array is valid and clears the list.
        bool valid = sites && sites->is_array();
        if (valid) {
            for (const auto &site : *sites)
                valid = valid && site.is_object();
        }
        if (valid) {
            Json updated = *sites;
            // Each new site takes its logo from the first previous site with an equal name, or an
            // empty text if there is none. A logo sent in the configuration is overwritten.
            for (auto &site : updated) {
                std::string logo;
                for (const auto &old : m_popularSites) {
                    if (old.is_object() &&
                        old.value("name", Json()) == site.value("name", Json())) {
                        logo = textForm(old.value("logo", Json(""))).toStdString();
                        break;
                    }
                }
                site["logo"] = logo;
            }
            m_popularSites = std::move(updated);
        } else {
            debugLog(QStringLiteral(
                "split_routing_popular_sites is not a list of objects; keeping the previous list"));
        }
    }
}

void RemoteConfig::storeFetchedConfig(const QString &language, const Json &response)
{
    m_configByLanguage.insert(language, response);
}

void RemoteConfig::startRefreshTimer(std::function<void()> onRefreshDue)
{
    // A background run returns before the callback is replaced or a timer created.
    if (m_hooks.isBackgroundRun && m_hooks.isBackgroundRun())
        return;
    m_onRefreshDue = std::move(onRefreshDue);
    // The timer is created and connected once; later calls only swap m_onRefreshDue, so a tick
    // never calls back twice.
    if (!m_refreshTimer) {
        m_refreshTimer = new QTimer(this);
        connect(m_refreshTimer, &QTimer::timeout, this, [this]() {
            if (m_onRefreshDue)
                m_onRefreshDue();
        });
    }
    m_refreshTimer->stop();
    m_refreshTimer->start(m_refreshTick);
}

void RemoteConfig::applySessionTimeout()
{
    bool ok = false;
    // "30" passes on 30 minutes; a missing value or "1.5" fails the conversion and passes on
    // nothing, so the time-out already in force is left alone.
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
    // The timer object and its callback survive; the restored tick length applies from the next
    // startRefreshTimer.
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

// A live reference, not a snapshot: its contents change with the next setRemoteConfig.
const QHash<QString, QString> &remoteConfig()
{
    return RemoteConfig::shared().values();
}

} // namespace corvalen::app

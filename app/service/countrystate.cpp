/*
 * Keeps the chosen and the detected country, stores them in the preferences and finds the detected
 * one by asking outside services about the public address. The stored value is read once, on first
 * use, so the accessors and setters call load() before they touch a field. detectCountry runs the
 * look-ups and hands the answer to setDetectedCountry and, in automatic mode, to setCountry as
 * well. Once the first service has failed, later detections go straight to the second route, which
 * takes two requests.
 */
#include "app/service/countrystate.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/logservice.h"
#include "app/foundation/tunnelcontrol.h"
#include "app/service/apiclient.h"
#include "platform/settings/settings.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// Holds "chosen_detected" or "chosen_auto": "de_fr" is a manual choice of de with fr detected,
// "de_auto" is automatic detection with de in use.
const QString kCountryKey = QStringLiteral("countryCode");
const QString kStampKey = QStringLiteral("lastCCC");
const QString kAuto = QStringLiteral("auto");

std::shared_ptr<KeyValueStore> preferences()
{
    if (auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        return store;
    // Can still be null, so each caller checks the result.
    return existingKeyValueStore();
}

QString serviceAddress(const char *setting, const char *fallback)
{
    QString address = platform::Settings::instance().string(setting, QString::fromLatin1(fallback));
    // Callers append paths such as "/json"; a slash left at the end would double up.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// The address is taken by value because the coroutine may outlive the caller's string across a
// suspension. The client is a reference and must stay alive until the reply is in.
QCoro::Task<Json> getOutside(ApiClient &api, QString address,
                             std::optional<std::chrono::milliseconds> timeout)
{
    ApiRequestOptions options;
    // These services are not the API's own, so they get neither its common parameters nor its
    // signature.
    options.withCommonParams = false;
    options.sign = false;
    options.absoluteUrl = true;
    options.timeout = timeout.value_or(kDefaultRequestTimeout);
    co_return co_await api.apiGet(std::move(address), std::move(options));
}

// The reply's "data" as trimmed text; empty when it is not text.
QString dataText(const Json &reply)
{
    if (!reply.contains("data"))
        return QString();
    const Json &data = reply["data"];
    if (data.is_string())
        return QString::fromStdString(data.get<std::string>()).trimmed();
    // A bare number is taken as its JSON text, so 42 gives "42".
    if (data.is_number())
        return QString::fromStdString(data.dump());
    return QString();
}

// A country is two ASCII letters; anything else would be stored joined by "_" and sent to
// the service as a country, so it counts as no answer.
QString countryCodeOrEmpty(const QString &text)
{
    const QString code = text.trimmed();
    if (code.size() != 2)
        return QString();
    // The ranges are spelled out because QChar::isLetter() would also accept letters outside
    // ASCII. Case is kept as it came.
    for (const QChar c : code) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return QString();
    }
    return code;
}

// What is left of a caller's time limit; none stays none.
std::optional<std::chrono::milliseconds>
countryTimeLeft(const std::optional<QDeadlineTimer> &deadline)
{
    if (!deadline)
        return std::nullopt;
    // Of a 5000 ms limit with 3200 ms used, 1800 is left. 0 means used up, and the look-ups stop
    // on it instead of sending another request.
    return std::chrono::milliseconds(std::max<qint64>(0, deadline->remainingTime()));
}

std::optional<QDeadlineTimer> countryDeadline(std::optional<std::chrono::milliseconds> timeout)
{
    if (!timeout)
        return std::nullopt;
    // The time runs from this call, so the look-ups call it before their first request.
    return QDeadlineTimer(*timeout);
}

} // namespace

CountryState &countryState()
{
    // Never destroyed, like the other app-wide QObjects: nothing of it runs after the
    // application object is gone.
    static auto *state = new CountryState;
    return *state;
}

// Reads the stored value once. While there is no store m_loaded stays false, and the next access
// tries again.
void CountryState::load() const
{
    if (m_loaded)
        return;
    const auto store = preferences();
    if (!store)
        return; // nothing to read yet: the values stay as they are
    m_loaded = true;
    const std::optional<QString> stored = store->getString(kCountryKey);
    if (!stored) {
        m_chosen.clear();
        m_detected.clear();
        m_automatic = true;
        return;
    }
    // "de_auto" gives de for both codes, since the automatic form keeps no separate detected one.
    // "de_fr" gives de and fr, and "de" alone gives a manual choice with nothing detected.
    const QStringList parts = stored->split(QLatin1Char('_'));
    m_chosen = parts.value(0);
    if (parts.size() < 2)
        m_detected.clear();
    else if (parts[1] == kAuto)
        m_detected = m_chosen;
    else
        m_detected = parts[1];
    m_automatic = parts.contains(kAuto);
}

bool CountryState::isAutomatic() const
{
    load();
    return m_automatic;
}

QString CountryState::chosenCode() const
{
    load();
    return m_chosen;
}

QString CountryState::detectedCode() const
{
    load();
    return m_detected;
}

void CountryState::saveCountryCode()
{
    // Without this, a save before the first read would overwrite the stored country with the
    // initial values.
    load();
    const QString value = m_chosen + QLatin1Char('_') + (m_automatic ? kAuto : m_detected);
    // The write runs on its own and the caller does not wait for it. Without a store the values
    // last only as long as the object.
    if (const auto store = preferences())
        toolkit::spawn(store->setString(kCountryKey, value));
}

void CountryState::setAutomatic(bool automatic)
{
    load();
    // An unchanged value returns early: no write and no signal.
    if (m_automatic == automatic)
        return;
    m_automatic = automatic;
    saveCountryCode();
    // Neither a manual choice nor automatic detection names a manual country any more.
    setDefaultEventParameters({{QStringLiteral("country_manual"), QVariant()}});
    addLogContext({{QStringLiteral("country_manual"), QVariant()}});
    Q_EMIT changed();
}

void CountryState::setCountry(const QString &code)
{
    load();
    if (code == m_chosen)
        return;
    // The field is set before the save, which reads it, and before the signal, so that receivers
    // see the new country.
    m_chosen = code;
    saveCountryCode();
    setDefaultEventParameters({{QStringLiteral("country_manual"), code}});
    addLogContext({{QStringLiteral("country_manual"), code}});
    // The nodes are handed out per country: the next load must fetch.
    if (const auto api = ApiClient::shared())
        api->markFetched(QStringLiteral("node_list"), {.clear = true});
    Q_EMIT changed();
}

void CountryState::setDetectedCountry(const QString &code)
{
    load();
    const auto store = preferences();
    // A missing stamp counts as 0, so the first detection is stamped even if the code is
    // unchanged.
    const qint64 last = store ? store->getInt(kStampKey).value_or(0) : 0;
    const qint64 now = nowMs();
    if (code != m_detected) {
        m_detected = code;
        // In automatic mode the stored form has "auto" in place of the detected code, so there is
        // nothing new to write.
        if (!m_automatic)
            saveCountryCode();
        followAnalyticsValue(QStringLiteral("country"), code);
    } else if (now - last < kCountryRestampGap.count() + 1) {
        return;
    }
    if (store)
        toolkit::spawn(store->setInt(kStampKey, now));
}

QCoro::Task<void> CountryState::detectCountry(std::optional<std::chrono::milliseconds> timeout)
{
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<TunnelControl>();
    // Through the tunnel the address would be the tunnel's.
    if (vpn && vpn->isTunnelUp())
        co_return;
    const auto api = ApiClient::shared();
    if (!api)
        co_return;
    QString country;
    // m_ipInfoFailed picks the route, so a service that has failed is not waited for again.
    if (!m_ipInfoFailed)
        country = co_await lookupIpInfo(*api, timeout);
    else
        country = co_await lookupCountryByIp(*api, timeout);
    // No answer leaves the earlier country and stamp as they are.
    if (country.isEmpty())
        co_return;
    // The detected code is recorded in both modes; the chosen one follows it only while detection
    // is automatic.
    setDetectedCountry(country);
    if (isAutomatic())
        setCountry(country);
}

QCoro::Task<QString> CountryState::lookupIpInfo(ApiClient &api,
                                                std::optional<std::chrono::milliseconds> timeout)
{
    // Taken before the first request, so that its time counts against the limit passed on to the
    // second route.
    const std::optional<QDeadlineTimer> deadline = countryDeadline(timeout);
    const Json reply = co_await getOutside(
        api, serviceAddress("ip_info_service", kDefaultIpInfoService) + QStringLiteral("/json"),
        timeout);
    Json info;
    if (!reply.contains("error") && reply.contains("data")) {
        info = reply["data"];
        // An object spread over several lines is left as text by parseReplyText, so text is parsed
        // here. A refused parse gives null, which fails the is_object() test below.
        if (info.is_string()) {
            const std::string text = info.get<std::string>();
            info = toolkit::parseBoundedJson(text).value.value_or(Json());
        }
    }
    QString country;
    // The type is tested first because get<std::string>() throws on anything but a string.
    if (info.is_object() && info.contains("country") && info["country"].is_string())
        country = countryCodeOrEmpty(QString::fromStdString(info["country"].get<std::string>()));
    if (!country.isEmpty()) {
        QVariantMap metadata;
        // Only members that are strings are logged; a missing one is skipped and does not spoil
        // the answer.
        for (const char *key : {"ip", "hostname", "city", "region", "country", "org"}) {
            if (info.contains(key) && info[key].is_string())
                metadata.insert(QString::fromLatin1(key),
                                QString::fromStdString(info[key].get<std::string>()));
        }
        addLogContext({{QStringLiteral("ip_metadata"), metadata}});
        co_return country;
    }
    // Any failure sets this, be it an error reply, a time-out or a country that is not two
    // letters.
    m_ipInfoFailed = true;
    // The other pair answers within what is left of the caller's limit: a start-up that
    // waits a few seconds for the node list must not wait for two fresh 30 s requests.
    const auto left = countryTimeLeft(deadline);
    if (left && left->count() == 0)
        co_return QString();
    co_return co_await lookupCountryByIp(api, left);
}

QCoro::Task<QString>
CountryState::lookupCountryByIp(ApiClient &api, std::optional<std::chrono::milliseconds> timeout)
{
    // Both requests share one limit: if the address takes 2000 of 5000 ms, the country request
    // gets 3000.
    const std::optional<QDeadlineTimer> deadline = countryDeadline(timeout);
    const QString ip = co_await lookupPublicIp(api, timeout);
    if (ip.isEmpty())
        co_return QString();
    const auto left = countryTimeLeft(deadline);
    if (left && left->count() == 0)
        co_return QString();
    const Json reply =
        co_await getOutside(api,
                            serviceAddress("ip_country_url", kDefaultIpCountryService) +
                                QStringLiteral("/v1/ip/country/") + ip,
                            left);
    if (reply.contains("error"))
        co_return QString();
    const QString country = countryCodeOrEmpty(dataText(reply));
    // The address is logged even when the reply named no valid country.
    addLogContext(
        {{QStringLiteral("ip_metadata"),
          QVariantMap{{QStringLiteral("ip"), ip}, {QStringLiteral("country"), country}}}});
    co_return country;
}

QCoro::Task<QString> CountryState::lookupPublicIp(ApiClient &api,
                                                  std::optional<std::chrono::milliseconds> timeout)
{
    const Json reply =
        co_await getOutside(api, serviceAddress("public_ip_url", kDefaultPublicIpService), timeout);
    if (reply.contains("error"))
        co_return QString();
    // The address goes into the next request's path: only an address is taken.
    QString ip = dataText(reply);
    // setAddress() accepts IPv4 and IPv6 text and refuses the rest, such as an HTML page. The text
    // is then cleared, which the caller takes as no answer.
    if (QHostAddress address; !address.setAddress(ip))
        ip.clear();
    addLogContext({{QStringLiteral("ip_metadata"), QVariantMap{{QStringLiteral("ip"), ip}}}});
    co_return ip;
}

qint64 CountryState::nowMs() const
{
    // A clock that has been set takes the place of the system time, so the stamp gap can be tried
    // without waiting.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void CountryState::resetForTesting()
{
    m_clock = nullptr;
    // Makes the next access read the store again; the stored value itself is not erased here.
    m_loaded = false;
    m_automatic = true;
    m_chosen.clear();
    m_detected.clear();
    m_ipInfoFailed = false;
}

} // namespace corvalen::app

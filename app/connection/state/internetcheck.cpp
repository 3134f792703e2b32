/*
 * Finds out whether the internet really answers while the tunnel is up, by requesting configured
 * addresses and recording the verdict on the VpnService. applyInternetTestConfig fills one
 * process-wide configuration, which checkInternet reads before it hands over to checkAddresses.
 * Each probe there runs through requestCheckHost, and an answer reaches recordCheckResult, which
 * raises the internet state; the probing loop watches that state to stop early. The fastest
 * address per node is kept on the service and tried first next time. The coroutines hold the
 * service in a QPointer or shared_ptr, because it can disappear while they are suspended.
 */
#include "app/connection/state/internetcheck.h"

#include <memory>
#include <vector>

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>

#include "app/connection/state/splitrules.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "platform/settings/settings.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

// Where the fastest check results live on the VpnService: they last as long as it does.
constexpr char kCheckBestHostsProperty[] = "corvalenBestCheckHosts";

std::shared_ptr<VpnService> checkRegisteredVpn()
{
    return toolkit::ServiceLocator::instance().maybeGet<VpnService>();
}

QNetworkProxy checkTunnelProxy()
{
    const qint64 port =
        platform::Settings::instance().integer("tunnel_proxy_port", kDefaultTunnelProxyPort);
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(port));
}

// The duration of a result as whole milliseconds; nullopt when it is no integer.
std::optional<qint64> checkDuration(const QVariant &value)
{
    // Only integer types count: a string such as "120" gives nullopt, although toLongLong would
    // convert it.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// The fastest of `results`, starting from `current` (a stored result or an empty map).
QVariantMap checkFastest(QVariantMap current, const std::vector<QVariantMap> &results)
{
    for (const QVariantMap &result : results) {
        // A failed probe yields an empty map and must not compete.
        if (result.isEmpty())
            continue;
        const std::optional<qint64> duration =
            checkDuration(result.value(QStringLiteral("duration")));
        if (!duration)
            continue;
        const QString host = current.value(QStringLiteral("host")).toString();
        const qint64 best = current.value(QStringLiteral("duration")).toLongLong();
        // A missing stored duration reads as 0, so the first valid result replaces it. With 300
        // stored and results of 250 and 400, 250 wins; a tie keeps the earlier one.
        if (host.isEmpty() || best <= 0 || *duration < best)
            current = result;
    }
    return current;
}

} // namespace

InternetCheckTimings &internetCheckTimings()
{
    static InternetCheckTimings timings;
    return timings;
}

InternetCheckConfig &internetCheckConfig()
{
    static InternetCheckConfig config;
    return config;
}

// Takes the shared_ptr by value so that the coroutine's frame keeps the service alive while
// applyDomainRules works on the reference. Errors end here because the task is spawned and has no
// awaiting caller.
static QCoro::Task<void> applyDomainRulesQuietly(std::shared_ptr<VpnService> vpn)
{
    try {
        co_await applyDomainRules(*vpn);
    } catch (const std::exception &e) {
        qDebug("the domain rules were not sent: %s", e.what());
    }
}

void applyInternetTestConfig()
{
    InternetCheckConfig &config = internetCheckConfig();
    const QString text = RemoteConfig::shared().value(QStringLiteral("internet_test_status"));
    // An absent value becomes an empty object, which parses and so clears the domains and both
    // switches, unlike unreadable text.
    const std::string source = text.isEmpty() ? std::string("{}") : text.toStdString();
    const std::optional<nlohmann::ordered_json> parsed = toolkit::parseBoundedJson(source).value;
    // What cannot be read keeps the earlier values.
    if (parsed && parsed->is_object()) {
        const nlohmann::ordered_json &status = *parsed;
        QStringList domains;
        if (status.contains("domains") && status["domains"].is_array()) {
            for (const auto &domain : status["domains"])
                if (domain.is_string())
                    domains.append(QString::fromStdString(domain.get<std::string>()));
        }
        config.domains = domains;
        // A switched-on status with an empty address list still leaves the check disabled, and
        // checkInternet then reports success without a request.
        config.enabled =
            status.contains("status") && isSwitchOn(status["status"]) && !domains.isEmpty();
        config.disconnectOnFailure = status.contains("on_fail_action") &&
                                     status["on_fail_action"].is_string() &&
                                     status["on_fail_action"].get<std::string>() == "disconnect";
    }
    if (const auto vpn = checkRegisteredVpn()) {
        vpn->setDisconnectOnCheckFailure(config.disconnectOnFailure);
        // The rules are ready before the next start; a start sends them again anyway.
        if (!vpn->isGlobalMode() && !vpn->isTunnelUp())
            toolkit::spawn(applyDomainRulesQuietly(vpn));
    }
}

QVariantMap bestCheckHosts(const VpnService &vpn)
{
    return vpn.property(kCheckBestHostsProperty).toMap();
}

void setBestCheckHost(VpnService &vpn, const QString &nodeKey, const QVariantMap &result)
{
    // The property hands out a copy of the map, so the changed map has to be written back.
    QVariantMap hosts = bestCheckHosts(vpn);
    hosts.insert(nodeKey, result);
    vpn.setProperty(kCheckBestHostsProperty, hosts);
}

QCoro::Task<nlohmann::ordered_json> requestCheckHost(ApiClient &api, QString address, bool proxy)
{
    ApiRequestOptions options;
    options.withCommonParams = false;
    options.sign = false;
    options.absoluteUrl = true;
    options.timeout = internetCheckTimings().requestLimit;
    ApiGetOptions getOptions;
    getOptions.retries = 0;
    if (proxy) {
        const QNetworkProxy tunnelProxy = checkTunnelProxy();
        // The proxy is captured by value because the callback may be used after this block has
        // ended.
        getOptions.findProxy = [tunnelProxy](const QUrl &) { return tunnelProxy; };
    }
    nlohmann::ordered_json reply =
        co_await api.apiGet(std::move(address), std::move(options), std::move(getOptions));
    // An error status still came from the address: only a reply without one is no answer.
    if (reply.contains("data"))
        co_return reply["data"];
    if (reply.contains("rawResponse"))
        co_return reply["rawResponse"];
    if (reply.contains("error"))
        throw ApiException(reply["error"]);
    throw ApiException();
}

QVariantMap recordCheckResult(const QString &address, qint64 startMs,
                              const std::function<void(QVariantMap)> &onSuccess)
{
    const QVariantMap result{
        {QStringLiteral("host"), address},
        {QStringLiteral("duration"), QDateTime::currentMSecsSinceEpoch() - startMs}};
    // Only the first answer passes this test and notifies listeners; later ones just return their
    // result for checkFastest. A state of -1 passes too, so a late answer turns a failure into
    // success.
    if (const auto vpn = checkRegisteredVpn();
        vpn && vpn->isTunnelUp() && vpn->internetState() < 1) {
        vpn->setInternetState(1);
        Q_EMIT vpn->changed();
        setBestCheckHost(*vpn, vpn->tunnelNodeKey(), result);
    }
    if (onSuccess)
        onSuccess(result);
    return result;
}

QCoro::Task<QVariantMap> probeCheckHost(QString address, std::function<void(QVariantMap)> onSuccess)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const auto api = ApiClient::shared();
    if (!api)
        co_return QVariantMap();
    const auto vpn = checkRegisteredVpn();
    const bool proxy = vpn && vpn->useProxy();
    // The flag keeps recordCheckResult outside the try block, so an exception from `onSuccess` is
    // not mistaken for a missing answer.
    bool answered = false;
    try {
        co_await requestCheckHost(*api, address, proxy);
        answered = true;
    } catch (const std::exception &) {
        // No answer from this address.
    }
    if (!answered)
        co_return QVariantMap();
    co_return recordCheckResult(address, start, onSuccess);
}

namespace {

// Steps of one check between the count going up and down; errors are the caller's.
QCoro::Task<void> checkAddresses(QPointer<VpnService> vpn)
{
    const InternetCheckTimings &timings = internetCheckTimings();
    // A copy, because the configuration can be replaced while this coroutine is suspended.
    const QStringList domains = internetCheckConfig().domains;
    // Shared with the callback, so the flag stays valid for as long as the probe holds it.
    const auto bestAnswered = std::make_shared<bool>(false);

    const QVariant best = bestCheckHosts(*vpn).value(vpn->tunnelNodeKey());
    if (best.typeId() == QMetaType::QVariantMap) {
        const QVariantMap bestResult = best.toMap();
        const QString host = bestResult.value(QStringLiteral("host")).toString();
        // A remembered address that has left the configuration is not tried again.
        if (domains.contains(host)) {
            const std::optional<qint64> known =
                checkDuration(bestResult.value(QStringLiteral("duration")));
            // With the default timings, a remembered 300 ms gives a wait of 1300 ms, and an
            // unreadable duration gives 3000 ms.
            const auto wait = (known ? std::chrono::milliseconds(*known) : timings.bestDefault) +
                              timings.bestGrace;
            // Named: GCC 12 frees a temporary std::function in an awaited call's arguments twice.
            std::function<void(QVariantMap)> markAnswered = [bestAnswered](const QVariantMap &) {
                *bestAnswered = true;
            };
            QCoro::Task<QVariantMap> probe = probeCheckHost(host, std::move(markAnswered));
            co_await toolkit::withTimeout(std::move(probe), wait);
            if (!vpn)
                co_return;
        }
    }

    if (!*bestAnswered && vpn->isTunnelUp() && vpn->internetState() > 0) {
        // The verdict was assumed: it stands as failed, shown only if checking drags on.
        vpn->setInternetState(-1);
        // The service is the timer's context, so the notice is dropped if the service is destroyed
        // first.
        QTimer::singleShot(timings.failureNotice, vpn.data(), [vpn]() {
            if (vpn && vpn->internetChecksRunning() > 0)
                Q_EMIT vpn->changed();
        });
    }

    if (!vpn->isTunnelUp() || vpn->internetState() >= 1)
        co_return;
    std::vector<QCoro::Task<QVariantMap>> probes;
    for (const QString &address : domains) {
        // An answer during the spacing shows up here. With three addresses one second apart and a
        // first answer after 1.5 s, the third is never requested.
        if (!vpn->isTunnelUp() || vpn->internetState() > 0)
            break;
        // A QCoro task starts running when it is created, so the probes overlap although they are
        // awaited later.
        probes.push_back(probeCheckHost(address));
        co_await toolkit::sleepFor(timings.probeSpacing);
        if (!vpn)
            co_return;
    }
    std::vector<QVariantMap> results;
    for (auto &probe : probes) {
        results.push_back(co_await std::move(probe));
        if (!vpn)
            co_return;
    }
    const QString key = vpn->tunnelNodeKey();
    // Starts from the stored result, so a new address replaces it only when it was faster.
    const QVariantMap fastest = checkFastest(bestCheckHosts(*vpn).value(key).toMap(), results);
    if (!fastest.isEmpty())
        setBestCheckHost(*vpn, key, fastest);
}

} // namespace

QCoro::Task<void> checkInternet(VpnService &vpnRef, bool forceCheck)
{
    // Guards the reference across the awaits below; it turns null when the service is destroyed.
    QPointer<VpnService> vpn(&vpnRef);
    if (!internetCheckConfig().enabled) {
        if (vpn->isTunnelUp()) {
            vpn->setInternetState(1);
            Q_EMIT vpn->changed();
        }
        co_return;
    }
    if (!vpn->isTunnelUp())
        co_return;
    if (vpn->internetChecksRunning() >= 1 && !forceCheck)
        co_return;
    // Raised before the first await, so an unforced call made meanwhile returns at the test above.
    // The catch below makes sure an exception still reaches the decrement.
    vpn->setInternetChecksRunning(vpn->internetChecksRunning() + 1);
    try {
        co_await checkAddresses(vpn);
    } catch (const std::exception &e) {
        qDebug("internet check: %s", e.what());
    }
    if (!vpn)
        co_return;
    const int running = vpn->internetChecksRunning();
    vpn->setInternetChecksRunning(running - 1);
    // `running` is the count before the decrement. Of two overlapping checks, the first to finish
    // sees 2 and leaves the verdict to the other, which sees 1.
    if (running > 1 || !vpn->isTunnelUp() || vpn->internetState() >= 1)
        co_return;
    if (vpn->disconnectOnCheckFailure()) {
        co_await vpn->stopVpn();
        co_return;
    }
    vpn->setInternetState(-1);
    Q_EMIT vpn->changed();
}

} // namespace corvalen::app

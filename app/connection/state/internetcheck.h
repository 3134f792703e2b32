#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

namespace corvalen::app {

class ApiClient;
class VpnService;

// The local proxy of the tunnel (setting "tunnel_proxy_port"); checks in proxy transport
// go through it.
inline constexpr int kDefaultTunnelProxyPort = 9876;

// Waits of the internet check; the defaults are the product's, tests shorten them.
struct InternetCheckTimings {
    // Between the starts of the requests to the configured addresses.
    std::chrono::milliseconds probeSpacing{1'000};
    // Added to the remembered address's time before the full list is tried.
    std::chrono::milliseconds bestGrace{1'000};
    // The remembered address's time when none was recorded.
    std::chrono::milliseconds bestDefault{2'000};
    // A check that doubts an assumed verdict shows the failure after this, while it runs.
    std::chrono::milliseconds failureNotice{5'000};
    // One check request.
    std::chrono::milliseconds requestLimit{30'000};
};
InternetCheckTimings &internetCheckTimings();

// The remote configuration's "internet_test_status", one per process.
struct InternetCheckConfig {
    bool enabled = false;
    bool disconnectOnFailure = false;
    QStringList domains;
};
InternetCheckConfig &internetCheckConfig();

// Reads "internet_test_status" ({"domains", "status", "on_fail_action"}) into the check
// configuration and the registered VpnService. Installed as the remote configuration's
// hook.
void applyInternetTestConfig();

// One internet check while the tunnel is up: the address that answered fastest for the
// current node first, then the configured addresses one second apart. Sets the internet
// state of `vpn` (1 on the first answer; -1, or a stop with "on_fail_action"
// "disconnect", when nothing answered) and notifies its listeners. Without `forceCheck`
// nothing starts while another check runs. Never throws; `vpn` may go away meanwhile.
QCoro::Task<void> checkInternet(VpnService &vpn, bool forceCheck = false);

// One request to a check address through the app's ApiClient (proxy transport when the
// registered VpnService uses the proxy). The result of recordCheckResult on an answer,
// an empty map on any failure; `onSuccess` runs on an answer only.
QCoro::Task<QVariantMap> probeCheckHost(QString address,
                                        std::function<void(QVariantMap)> onSuccess = {});

// A plain GET of `address` as it is: no common parameters, no signature, no retries,
// through 127.0.0.1:<tunnel_proxy_port> when `proxy`. The reply's "data" (or the
// "rawResponse" of an error status: the address answered); throws ApiException when
// nothing answered.
QCoro::Task<nlohmann::ordered_json> requestCheckHost(ApiClient &api, QString address, bool proxy);

// {"host": address, "duration": ms since `startMs`}. While the tunnel is up and not yet
// verified, the internet becomes verified (listeners told) and the address is remembered
// for the node. Then `onSuccess` when given.
QVariantMap recordCheckResult(const QString &address, qint64 startMs,
                              const std::function<void(QVariantMap)> &onSuccess);

// Per node key ("ip|hive|port" of the tunnel settings): the fastest check result, kept on
// the VpnService.
QVariantMap bestCheckHosts(const VpnService &vpn);
void setBestCheckHost(VpnService &vpn, const QString &nodeKey, const QVariantMap &result);

} // namespace corvalen::app

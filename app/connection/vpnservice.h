#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "toolkit/async/asynclock.h"

namespace corvalen::toolkit {
class BinaryMessenger;
class MethodChannel;
}

namespace corvalen::app {

class KeyValueStore;

inline constexpr char kVpnChannelName[] = "com.corvalen.app/vpn";
// The host answers every VPN call within 5 s; this limit only guards against a host that
// never answers.
inline constexpr std::chrono::milliseconds kVpnCallLimit{8000};
// The tunnel-core property read after "init".
inline constexpr char kGuestSecurityProperty[] = "guest_security";
// How often and how many more times the tunnel state is read after "on" and "off".
inline constexpr std::chrono::milliseconds kVpnPollInterval{500};
inline constexpr int kVpnPollLimit = 30;

// True when the app has no packet-tunnel extension, so that the privileged helper carries
// the tunnel. Read once from the bundle.
bool helperMode();
void setHelperModeForTesting(std::optional<bool> mode);
// Whether the system is Windows 7 (the proxy is then the only helper method).
bool isWindows7();

// Thrown by invokeVpn for "get_status" only.
class VpnCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The split-mode switches the remote configuration sets (applySplitModeConfig); one set
// per process, with these values until the first configuration is applied.
struct SplitModeFlags {
    bool available = true;        // split routing exists at all
    bool appModeEnabled = true;   // the application filters may be used
    bool modeDefault = false;     // the included domain mode carries its short label
    bool domainModeEnabled = true; // the included domain modes are offered
    bool domainModeDynamic = true; // the excluded domain modes are offered, user rules
    bool modeConfigurable = true; // the filter follows the stored "splitModeFilter"
};
SplitModeFlags &splitModeFlags();

// The configuration's "routing_modes" into the split-mode flags; falls back to global
// routing when the current filter's kind is switched off. Installed as the remote
// configuration's hook; acts on the registered VpnService.
void applySplitModeConfig();
// The configuration's "internet_test_status" into the registered VpnService.
void applyInternetTestConfig();

// The "set_hive" arguments for a node (none: defaults and empty values). `globalMode`
// decides whether IPv6 may be switched on.
QVariantMap nodeTunnelSettings(const std::optional<NodeRecord> &node, bool globalMode);
// The TLS mode the tunnel starts with for a node: its own, else the configuration's
// "tls_mode", else "0".
QString nodeTlsMode(const std::optional<NodeRecord> &node);

// The one object through which the app reaches the tunnel over the VPN channel. Holds the
// tunnel flag, the internet state and the routing settings, and notifies `changed` when
// they change. Registered in the service locator by the registry. Main thread only; the
// messenger must outlive it.
//
// Lock order: operations that stop, reconfigure and restart the tunnel hold the settings
// lock and take the call lock inside it; nothing holding the call lock asks for the
// settings lock.
class VpnService final : public QObject {
    Q_OBJECT
public:
    explicit VpnService(toolkit::BinaryMessenger *messenger, QObject *parent = nullptr);
    ~VpnService() override;
    Q_DISABLE_COPY_MOVE(VpnService)

    bool isTunnelUp() const { return m_tunnelUp; }
    // 0 not verified yet, 1 verified, -1 failed; 0 whenever the tunnel goes down.
    int internetState() const { return m_internetState; }
    void setInternetState(int state);
    // Internet checks running now.
    int internetChecksRunning() const { return m_checksRunning; }
    void setInternetChecksRunning(int count) { m_checksRunning = count; }
    // The tunnel core's answer to the guest security property ("" when none).
    const QString &guestSecurity() const { return m_guestSecurity; }
    // The last reply of "on" that was not "0"; empty when none.
    QString lastStartError() const { return m_lastStartError.value_or(QString()); }
    // Whether a failed internet check stops the tunnel ("internet_test_status"
    // "on_fail_action" "disconnect").
    bool disconnectOnCheckFailure() const { return m_disconnectOnCheckFailure; }
    void setDisconnectOnCheckFailure(bool on) { m_disconnectOnCheckFailure = on; }
    // The tunnel counts as connected: up, and verified when a failed check disconnects.
    bool isConnected() const;

    void setCallLimit(std::chrono::milliseconds limit) { m_callLimit = limit; }
    void setPollIntervalForTesting(std::chrono::milliseconds interval) { m_pollInterval = interval; }
    // The preferences the routing settings are read from and written to; by default the
    // registered key-value store.
    void setPreferencesForTesting(std::shared_ptr<KeyValueStore> store) { m_preferences = std::move(store); }

    // Every VPN call goes through here. The answer's value, or a null QVariant when the
    // host answered nothing or the call failed: an error answer is sent back with "print"
    // {"message": "<method>: <error>"}; for "get_status" every failure is thrown instead
    // (VpnCallError). "get_status" is never sent in helper mode.
    QCoro::Task<QVariant> invokeVpn(const QString &method, std::optional<QVariantMap> arguments = std::nullopt);

    // "access" between the start-up progress values 24 and 25.
    QCoro::Task<void> requestVpnAccess();
    // "init" with the app key and the device (texts lower-cased, the brand upper-cased),
    // then the guest security property ("tunnel_property").
    QCoro::Task<void> initTunnelWithDevice();

    struct StatusOptions {
        std::optional<bool> expected; // kept when no status can be read
        bool internetCheck = false;
        bool notify = false;
    };
    QCoro::Task<void> refreshVpnStatus(StatusOptions options);

    // Under the call lock: "on" with "tlsMode", "dnsMode" and, for the proxy, "useProxy"
    // "1"; nothing while the tunnel is up. A reply other than none or "0" is kept as the
    // last start error and returned; otherwise the state is polled until the tunnel is up
    // (at most kVpnPollLimit more reads). `markVerified`: the internet counts as verified
    // once up.
    QCoro::Task<std::optional<QString>> startVpnWithReply(bool markVerified = false);
    QCoro::Task<void> startVpn();
    // Under the call lock: while up, "off" and polls until down; notifies unless told not to.
    QCoro::Task<void> stopVpn(bool notify = true);

    // Routing settings ("globalMode", "proxyPreferred", "dnsMode", "splitModeFilter"),
    // each read from the preferences at its first use.
    std::optional<bool> storedGlobalMode() const;
    bool globalMode() const;
    void setGlobalMode(bool global);
    bool proxyPreferred() const;
    void setProxyPreferred(bool preferred);
    QString dnsMode() const;
    QString splitModeFilter() const;
    void setSplitModeFilter(const QString &filter);
    // Derived on every call.
    bool isGlobalMode() const;
    bool useProxy() const;
    QString currentSplitFilter() const;
    QString routingScope() const;   // "split" / "global"
    QString routingModeKey() const; // e.g. "global_net_ext", "split_proxy_domain_included"
    // Mode key -> {"global", "method", ["filter", "available", "default_translation_key"]}
    // for the modes this machine offers, in display order.
    nlohmann::ordered_json routeMethodTable() const;

    // Under the settings lock: "set_force_routing" when the scope differs from the last one
    // sent; with `restart` the tunnel is stopped first and started again afterwards (or
    // left for the next run when the mode changed meanwhile).
    QCoro::Task<void> applyRoutingState(bool restart = false);

    // "get_tunnel_version"; none when the host answers nothing.
    QCoro::Task<std::optional<QString>> queryTunnelVersion();
    // Under the call lock: "set_token" with the app key, `token` (none: the current
    // user's), the user's name (else uid), the device id and the app version.
    QCoro::Task<void> pushToken(std::optional<QString> token = std::nullopt);
    // Under the call lock: "set_hive" with the node's values (its "ip" resolved to an
    // address); they become the kept tunnel settings and the TLS mode.
    QCoro::Task<void> pushNode(NodeRecord node);
    // Under the settings lock: stops a running tunnel, pushes `node` (none: the defaults)
    // and starts the tunnel again when it was up.
    QCoro::Task<void> applyNodeSettings(std::optional<NodeRecord> node);
    // The same for the selected node of the screen tree's node model; without a screen
    // tree the kept settings are sent again.
    QCoro::Task<void> applyTunnelSettings();

    const QVariantMap &tokenSettings() const { return m_tokenSettings; }
    const QVariantMap &tunnelSettings() const { return m_tunnelSettings; }
    const QVariantMap &forceRoutingSettings() const { return m_forceRoutingSettings; }
    const QString &tlsMode() const { return m_tlsMode; }

Q_SIGNALS:
    void changed();

private:
    void setTunnelUp(bool up);
    std::shared_ptr<KeyValueStore> preferences() const;
    void loadRoutingSettings() const;
    QCoro::Task<void> sendNode(QVariantMap settings);
    QCoro::Task<void> applySettings(bool keep, std::optional<NodeRecord> node);

    std::unique_ptr<toolkit::MethodChannel> m_channel;
    std::chrono::milliseconds m_callLimit = kVpnCallLimit;
    std::chrono::milliseconds m_pollInterval = kVpnPollInterval;
    mutable std::shared_ptr<KeyValueStore> m_preferences;
    toolkit::AsyncLock m_callLock;
    toolkit::AsyncLock m_settingsLock;
    bool m_tunnelUp = false;
    int m_internetState = 0;
    int m_checksRunning = 0;
    bool m_disconnectOnCheckFailure = false;
    std::optional<QString> m_lastStartError;
    QString m_guestSecurity;
    QString m_tlsMode = QStringLiteral("0");
    QVariantMap m_tokenSettings;
    QVariantMap m_tunnelSettings;
    QVariantMap m_forceRoutingSettings;

    // Routing settings, read on first use.
    mutable bool m_routingLoaded = false;
    mutable std::optional<bool> m_storedGlobalMode;
    mutable bool m_globalMode = true;
    mutable bool m_proxyPreferred = false;
    mutable QString m_dnsMode;
    mutable QString m_splitModeFilter;
    bool m_restartPending = false;
};

} // namespace corvalen::app

#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "app/foundation/tunnelcontrol.h"
#include "toolkit/async/asynclock.h"

namespace corvalen::toolkit {
class BinaryMessenger;
class MethodChannel;
} // namespace corvalen::toolkit

namespace corvalen::app {

class KeyValueStore;
enum class DriverUninstall;

inline constexpr char kVpnChannelName[] = "com.corvalen.app/vpn";
// The host answers every VPN call itself, at its own time limits; in helper mode the first
// call may also wait for the helper's installation and its authorization prompt (two
// minutes at most). A call waits for that answer: this limit only guards against a host
// that breaks its promise, and a shorter one would take a slow "on" for an accepted one.
inline constexpr std::chrono::milliseconds kVpnCallLimit{std::chrono::minutes(3)};
// The tunnel-core property keys of the two guest values sent with the guest account
// request: the security version and the sign.
inline constexpr char kGuestSecurityVersionKey[] = "7c3f0a9e52d64b18a0e6f2c9d15b8e47";
inline constexpr char kGuestSignKey[] = "e1a84d6c09b35f72c8d4a6e0b97f3152";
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
    bool available = true;         // split routing exists at all
    bool appModeEnabled = true;    // the application filters may be used
    bool modeDefault = false;      // the included domain mode carries its short label
    bool domainModeEnabled = true; // the included domain modes are offered
    bool domainModeDynamic = true; // the excluded domain modes are offered, user rules
    bool modeConfigurable = true;  // the filter follows the stored "splitModeFilter"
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
class VpnService final : public QObject, public TunnelControl {
    Q_OBJECT
public:
    explicit VpnService(toolkit::BinaryMessenger *messenger, QObject *parent = nullptr);
    ~VpnService() override;
    Q_DISABLE_COPY_MOVE(VpnService)

    bool isTunnelUp() const override { return m_tunnelUp; }
    bool tunneled() const { return m_tunnelUp; }
    // Stores the tunnel flag (and the analytics default "tunneled"); a tunnel that is not up
    // resets the internet state to 0. Does not notify.
    void setTunneled(bool up);
    // 0 not verified yet, 1 verified, -1 failed; 0 whenever the tunnel goes down.
    int internetState() const { return m_internetState; }
    void setInternetState(int state);
    // Internet checks running now.
    int internetChecksRunning() const { return m_checksRunning; }
    void setInternetChecksRunning(int count) { m_checksRunning = count; }
    // The tunnel core's guest values ("" until read).
    const QString &guestSecurity() const { return m_guestSecurity; }
    const QString &guestSecurityVersion() const { return m_guestSecurity; }
    const QString &guestSign() const { return m_guestSign; }
    // The last reply of "on" that was not "0"; empty when none.
    QString lastStartError() const { return m_lastStartError.value_or(QString()); }
    // Whether a failed internet check stops the tunnel ("internet_test_status"
    // "on_fail_action" "disconnect").
    bool disconnectOnCheckFailure() const { return m_disconnectOnCheckFailure; }
    void setDisconnectOnCheckFailure(bool on) { m_disconnectOnCheckFailure = on; }
    // The tunnel counts as connected: up, and verified when a failed check disconnects.
    bool isConnected() const;

    void setCallLimit(std::chrono::milliseconds limit) { m_callLimit = limit; }
    void setPollIntervalForTesting(std::chrono::milliseconds interval)
    {
        m_pollInterval = interval;
    }
    // The preferences the routing settings are read from and written to; by default the
    // registered key-value store.
    void setPreferencesForTesting(std::shared_ptr<KeyValueStore> store)
    {
        m_preferences = std::move(store);
    }

    // Every VPN call goes through here. The answer's value, or a null QVariant when the
    // host answered nothing or the call failed: an error answer is sent back with "print"
    // {"message": "<method>: <error>"}; for "get_status" every failure is thrown instead
    // (VpnCallError). "get_status" is never sent in helper mode.
    QCoro::Task<QVariant> invokeVpn(const QString &method,
                                    std::optional<QVariantMap> arguments = std::nullopt);

    // "print" {"message"} straight on the channel; every failure is ignored, so a failing
    // print never prints again.
    QCoro::Task<void> printToNative(QString message);
    // "tunnel_property" {"key"}; none when the host answers nothing.
    QCoro::Task<std::optional<QString>> getTunnelProperty(QString key);
    // Reads the guest security version and sign from the tunnel core, each only while it
    // is still empty; an unanswered read keeps the old value. Ends when both reads ended.
    QCoro::Task<void> fetchGuestTunnelProperties();
    // The kept node's "ip", "hive" and "port" joined by "|".
    QString tunnelNodeKey() const;
    // Loads the core library beside the executable (`executableDir`, by default the running
    // one's), calls its "op_uninstall_driver" and unloads it.
    static DriverUninstall callUninstallDriver(const QString &executableDir = QString());

    // "access" between the start-up progress values 24 and 25.
    QCoro::Task<void> requestVpnAccess();
    // "init" with the app key, the device and the system version, all lower-cased; then
    // the guest values are read without waiting (fetchGuestTunnelProperties).
    QCoro::Task<void> initTunnelWithDevice();

    struct StatusOptions {
        std::optional<bool> expected; // kept when no status can be read
        bool runCheck = false;        // then the internet check, not waited for
        bool notify = false;
    };
    QCoro::Task<void> refreshVpnStatus(StatusOptions options);

    // Under the call lock: "on" with "tlsMode", "dnsMode" and, for the proxy, "useProxy"
    // "1"; nothing while the tunnel is up. A reply other than none or "0" is kept as the
    // last start error and returned; otherwise the state is polled until the tunnel is up
    // (at most kVpnPollLimit more reads), listeners are told when it is, and a forced
    // internet check starts (not waited for). `markVerified`: the internet counts as
    // verified once up.
    QCoro::Task<std::optional<QString>> startVpnWithReply(bool markVerified = false);
    QCoro::Task<void> startVpn();
    // Under the call lock: while up, "off" and polls until down; notifies unless told not to.
    QCoro::Task<void> stopVpn(bool notify = true);
    QCoro::Task<void> stopTunnel() override { return stopVpn(); }

    // Routing settings ("globalMode", "proxyPreferred", "dnsMode", "splitModeFilter"),
    // each read from the preferences at its first use. `storedGlobalMode` is what was
    // stored before that read (none on a fresh install); later changes leave it.
    std::optional<bool> storedGlobalMode() const;
    bool globalMode() const;
    void setGlobalMode(bool global);
    bool proxyPreferred() const;
    void setProxyPreferred(bool preferred);
    QString dnsMode() const;
    QString splitModeFilter() const;
    void setSplitModeFilter(const QString &filter);
    // Derived on every call.
    bool isGlobalMode() const override;
    bool carriedByHelper() const override { return helperMode(); }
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
    // Under the call lock: "set_force_routing" {"state": "on" | "off"}, kept before the call.
    QCoro::Task<void> pushForceRouting(bool global);
    bool restartPending() const { return m_restartPending; }

    // "get_tunnel_version"; none when the host answers nothing.
    QCoro::Task<std::optional<QString>> queryTunnelVersion();
    // Under the call lock: "set_token" with the app key, `token` (none: the current
    // user's), the user's name (else uid), the device id and the app version. Without a
    // screen tree and without `token` the kept values are sent again.
    QCoro::Task<void> pushToken(std::optional<QString> token = std::nullopt) override;
    // Under the call lock: "set_hive" with the node's values (its "ip" resolved to an
    // address); they become the kept tunnel settings and the TLS mode.
    QCoro::Task<void> pushNode(NodeRecord node);
    // Under the settings lock: stops a running tunnel, pushes `node` (none: the defaults)
    // and starts the tunnel again when it was up.
    QCoro::Task<void> applyNodeSettings(std::optional<NodeRecord> node);
    // The same for the selected node of the screen tree's node model (without a screen
    // tree the kept settings are sent again); `overrideNode` goes out first as a second
    // "set_hive" (pushTunnelSettings).
    QCoro::Task<void> applyTunnelSettings(std::optional<NodeRecord> overrideNode = std::nullopt);
    // Under the call lock, called by applyTunnelSettings only: with a screen tree the
    // selected node's values become the kept settings and TLS mode; "set_hive" with
    // `overrideNode` (not kept) when given, then with the kept settings.
    QCoro::Task<void> pushTunnelSettings(std::optional<NodeRecord> overrideNode);

    const QVariantMap &tokenSettings() const { return m_tokenSettings; }
    const QVariantMap &tunnelSettings() const { return m_tunnelSettings; }
    const QVariantMap &forceRoutingSettings() const { return m_forceRoutingSettings; }
    const QString &tlsMode() const { return m_tlsMode; }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<KeyValueStore> preferences() const;
    void loadRoutingSettings() const;
    // The forced internet check after a start; a failed one stops the tunnel when the
    // configuration says so.
    QCoro::Task<void> checkAfterStart();
    // "set_hive" with `settings`, its "ip" resolved; `keep`: the resolved ip is kept too.
    QCoro::Task<void> sendNode(QVariantMap settings, bool keep);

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
    QString m_guestSign;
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

// Registers `vpn` in the service locator as the VpnService and as the TunnelControl that
// the layers below the connection ask for.
void registerVpnService(std::shared_ptr<VpnService> vpn);

} // namespace corvalen::app

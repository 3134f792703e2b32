#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QSemaphore>
#include <QString>

#include "host/helper/crvxpc.h"
#include "host/helper/helperconnector.h"
#include "host/helper/helpersetup.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/plugin/pluginregistry.h"

namespace corvalen::host {

class CRVHelperProtocol;
class HelperLink;
class PendingReply;
class VPNManager;

// The channel's waits. Named so that tests can shorten them.
inline constexpr std::chrono::milliseconds kStatusTimeout{1000};
inline constexpr std::chrono::milliseconds kCallTimeout{5000};
inline constexpr std::chrono::milliseconds kReconnectAfterUpdate{2000};
inline constexpr std::chrono::milliseconds kQuitStopTimeout{5000};

struct VPNPluginTimings {
    std::chrono::milliseconds status = kStatusTimeout;           // "get_status"
    std::chrono::milliseconds call = kCallTimeout;               // the other waiting calls
    std::chrono::milliseconds reconnect = kReconnectAfterUpdate; // after a helper update
    std::chrono::milliseconds versionCheck = kVersionCheckTimeout;
    std::chrono::milliseconds quitStop = kQuitStopTimeout;
    std::chrono::milliseconds handshake = kHelperHandshakeWait;
};

struct VPNPluginConfig {
    bool hasPacketTunnel = false;
    QString dylib; // the helper's own copy of the core library, first argument of every helper call
    CRVXPC xpcService;
    HelperSetup helper;
    std::shared_ptr<VPNManager> vpn;
    VPNPluginTimings timings;

    // The running bundle and settings. Main thread.
    static VPNPluginConfig fromBundle();
};

// The host's side of the VPN channel "com.corvalen.app/vpn": hands every call to the
// packet-tunnel back end (VPNManager) when the bundle holds the extension, else to the
// privileged helper, and answers it exactly once. Calls arrive on the main thread;
// back-end replies come on their own queues. One lock guards every mutable field (the
// helper proxy is kept by the HelperLink, under its own) and is never held across a
// back-end call, a connection attempt or a wait.
class VPNPlugin final : public toolkit::MethodCallDelegate,
                        public std::enable_shared_from_this<VPNPlugin> {
public:
    // The process's one instance, created on first use (thread-safe) and never released.
    static VPNPlugin *shared();
    // Binds "com.corvalen.app/vpn" on the registrar's messenger to the shared instance.
    static void registerWithRegistrar(toolkit::PluginRegistrar *registrar);
    // A separate instance (tests, benchmarks). Main thread.
    static std::shared_ptr<VPNPlugin> create(VPNPluginConfig config);

    ~VPNPlugin() override;
    Q_DISABLE_COPY_MOVE(VPNPlugin)

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

    // True when the bundle holds the packet-tunnel extension; fixed for the process.
    bool hasPacketTunnel() const { return m_config.hasPacketTunnel; }

    // Quit in helper mode: clears vpnOn, sends the tunnel stop and releases `signal` once,
    // when the helper answers, cannot be reached, or after the stop timeout. Never needs
    // the main loop to make progress: the caller may block on `signal`. Main thread.
    void stopOnQuit(std::shared_ptr<QSemaphore> signal);

    // The version check's outcome (0 current, 1 replaced, 2 unknown). Any thread.
    void applyHelperUpdateResult(int result);

    // For tests and diagnostics.
    bool vpnOn() const;
    int hasUpdate() const;
    bool hasHelperProxy() const;
    VPNManager &vpn() const { return *m_config.vpn; }

private:
    enum Field {
        tlsMode,
        dnsMode,
        ip,
        port,
        hive,
        dnsProtocol,
        uploadSpeedLimit,
        downloadSpeedLimit,
        ipv6Enable,
        app,
        uid,
        token,
        device,
        version,
        state,
        rules,
        deviceApp,
        deviceName,
        deviceBrand,
        deviceModel,
        deviceOsVersion,
        property,
        kFieldCount
    };
    using Text = std::optional<QString>;
    using Fields = std::array<Text, kFieldCount>;
    using Pending = std::shared_ptr<PendingReply>;
    using Proxy = std::shared_ptr<CRVHelperProtocol>;

    explicit VPNPlugin(VPNPluginConfig config);

    void store(const toolkit::MethodCall &call,
               std::initializer_list<std::pair<const char *, Field>> keys);
    Fields fields() const;
    Pending pending(const toolkit::MethodResultPtr &result) const;
    void answerAfter(const Pending &reply, std::chrono::milliseconds timeout,
                     toolkit::MethodResponse response) const;
    // Runs `send` with the helper proxy, at once when one is held, else once connected
    // (off the main thread, sharing one installation); when no helper is reached the call
    // is answered with the connection error instead.
    void withHelper(const toolkit::MethodResultPtr &result,
                    std::function<void(const Proxy &helper)> send);
    HelperEvents helperEvents();
    void helperInterrupted();
    void reconnectHelperAfterUpdate(bool reconnect);
    void replayHelperState(const Proxy &proxy);
    void accessThenReplay(const Proxy &remote);

    void print(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void access(const toolkit::MethodResultPtr &result);
    void init(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void getTunnelVersion(const toolkit::MethodResultPtr &result);
    void getStatus(const toolkit::MethodResultPtr &result);
    void on(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void off(const toolkit::MethodResultPtr &result);
    void tunnelProperty(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void setHive(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void setToken(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void setForceRouting(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);
    void setRules(const toolkit::MethodCall &call, const toolkit::MethodResultPtr &result);

    const VPNPluginConfig m_config;

    const std::shared_ptr<HelperLink> m_link; // holds `remote`

    mutable std::mutex m_lock;
    quint8 m_hasUpdate = 2;
    bool m_vpnOn = false;
    bool m_useProxy = false;
    Fields m_fields;
};

} // namespace corvalen::host

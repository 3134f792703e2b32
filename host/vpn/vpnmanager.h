#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QString>

#include "platform/tunnel/tunnelmanager.h"

namespace corvalen::platform {
class TunnelPreferences;
}

namespace corvalen::host {

class CoreLibrary;

// The packet-tunnel back end: finds (or makes) the product's VPN configuration, starts
// and stops its tunnel, sends provider messages to the running extension and keeps the
// connected flag from the status announcements; also the host's way to the core library.
// Completions run at most once, on the framework queue (or at once, for status()). The
// stored values are guarded by one lock; nothing is written to disk. Virtual so that
// tests can put a back end that never completes in its place.
class VPNManager {
public:
    enum class Field {
        tlsMode,
        ip,
        port,
        hive,
        dnsProtocol,
        uploadSpeedLimit,
        downloadSpeedLimit,
        ipv6Enable,
        app,
        token,
        uid,
        device,
        version,
        state,
        rules,
        deviceApp,
        deviceName,
        deviceBrand,
        deviceModel,
        deviceOsVersion,
    };
    static constexpr int kFieldCount = 20;
    using Text = std::optional<QString>;
    using Completion = std::function<void(std::optional<QString> error)>;
    using Handler =
        std::function<void(platform::TunnelManagerPtr profile, std::optional<QString> error)>;

    // The server address that marks the product's configuration.
    static inline const QString kServerAddress = QStringLiteral("Corvalen");

    VPNManager(std::shared_ptr<platform::TunnelPreferences> preferences,
               std::shared_ptr<CoreLibrary> core, QString bundleIdentifier);
    virtual ~VPNManager();
    VPNManager(const VPNManager &) = delete;
    VPNManager &operator=(const VPNManager &) = delete;

    virtual Text getTunnelVersion();
    void statusChangeObserverInit();
    virtual void tunnelInit(Text deviceApp, Text deviceName, Text deviceBrand, Text deviceModel,
                            Text deviceOsVersion);
    virtual void access(Completion completion);
    virtual Text tunnelProperty(Text key);
    virtual void setHive(Text ip, Text port, Text hive, Text dnsProtocol, Text uploadSpeedLimit,
                         Text downloadSpeedLimit, Text ipv6Enable, Completion completion);
    virtual void setToken(Text app, Text uid, Text token, Text device, Text version,
                          Completion completion);
    virtual void setForce(Text state, Completion completion);
    virtual void setRule(Text rules, Completion completion);
    virtual void start(Text tlsMode, Completion completion);
    virtual void status(std::function<void(bool connected)> completion);
    virtual void stop(Completion completion);
    // Finds the product's profile; "access" and "start" enable or create it. Any other
    // command that finds none (or a disabled one) gets no profile and no error, at once.
    void reload(const QString &command, Handler handler);

    Text value(Field field) const;
    void setValue(Field field, Text value);
    bool connected() const { return m_connected.load(); }
    bool hasStatusObserver() const { return m_observerInstalled.load(); }

    // The one-line provider messages, exactly as the extension expects them.
    static QByteArray providerMessage(const QString &command,
                                      const std::vector<std::pair<QString, Text>> &members);

private:
    void sendProviderMessage(const QString &command, std::vector<std::pair<QString, Text>> members,
                             Completion completion);
    void onStatusChange(const platform::TunnelManagerPtr &manager);
    void createProfile(const QString &command, Handler handler);

    const std::shared_ptr<platform::TunnelPreferences> m_preferences;
    const std::shared_ptr<CoreLibrary> m_core;
    const QString m_bundleIdentifier;

    mutable std::mutex m_lock;
    std::array<Text, kFieldCount> m_values;
    std::atomic_bool m_connected{false};
    std::atomic_bool m_observerInstalled{false};
    std::once_flag m_observerOnce;
    QObject m_observerContext; // lives on the main thread: announcements arrive there
};

} // namespace corvalen::host

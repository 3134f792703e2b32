#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace corvalen::toolkit {
class BinaryMessenger;
class MethodChannel;
}

namespace corvalen::app {

inline constexpr char kVpnChannelName[] = "com.corvalen.app/vpn";
// The host answers every VPN call within 5 s; this limit only guards against a host that
// never answers.
inline constexpr std::chrono::milliseconds kVpnCallLimit{8000};
// The tunnel-core property read after "init".
inline constexpr char kGuestSecurityProperty[] = "guest_security";

// True when the app has no packet-tunnel extension, so that the privileged helper carries
// the tunnel. Read once from the bundle.
bool helperMode();
void setHelperModeForTesting(std::optional<bool> mode);

// Thrown by invokeVpn for "get_status" only.
class VpnCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one object through which the app reaches the tunnel over the VPN channel. Holds the
// tunnel flag and the internet state and notifies `changed` when they change. Main thread
// only; the messenger must outlive it.
class VpnService final : public QObject {
    Q_OBJECT
public:
    explicit VpnService(toolkit::BinaryMessenger *messenger, QObject *parent = nullptr);
    ~VpnService() override;
    Q_DISABLE_COPY_MOVE(VpnService)

    bool isTunnelUp() const { return m_tunnelUp; }
    // 0 not verified yet, 1 verified, -1 failed; 0 whenever the tunnel goes down.
    int internetState() const { return m_internetState; }
    // The tunnel core's answer to the guest security property ("" when none).
    const QString &guestSecurity() const { return m_guestSecurity; }

    void setCallLimit(std::chrono::milliseconds limit) { m_callLimit = limit; }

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

Q_SIGNALS:
    void changed();

private:
    void setTunnelUp(bool up);

    std::unique_ptr<toolkit::MethodChannel> m_channel;
    std::chrono::milliseconds m_callLimit = kVpnCallLimit;
    bool m_tunnelUp = false;
    int m_internetState = 0;
    QString m_guestSecurity;
};

} // namespace corvalen::app

#pragma once

#include <chrono>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

namespace corvalen::app {

class VpnService;

// A tap within this time of the last toggle's end is ignored.
inline constexpr std::chrono::milliseconds kConnectDebounce{100};

// The home page's connect state: the status key under the button and the toggle that a
// tap runs. The home page owns one. Main thread only; the service must outlive it.
class ConnectToggle final : public QObject {
    Q_OBJECT
public:
    ConnectToggle(VpnService &vpn, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConnectToggle)

    // "connected", "connecting", "disconnecting" or "disconnected".
    QString statusKey() const { return m_statusKey; }
    bool toggling() const { return m_toggling; }
    VpnService &vpn() const { return *m_vpn; }
    void setDebounce(std::chrono::milliseconds debounce) { m_debounce = debounce; }

    // Recomputes the status key from the toggle flag and the tunnel state.
    void updateStatus();
    // The connect button's action: connects when down (token, node, routing, "on"),
    // disconnects when up. Taps during a toggle or within kConnectDebounce of its end do
    // nothing.
    QCoro::Task<void> onConnectTap(const QWidget *context);
    // The connection-failed dialog with the last start error ("N/A" when none).
    void showConnectionFailed(const QWidget *context);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> toggleConnection(QPointer<const QWidget> context);
    void setStatusKey(const QString &key);

    QPointer<VpnService> m_vpn;
    QString m_statusKey;
    bool m_toggling = false;
    QDateTime m_lastToggle = QDateTime::currentDateTimeUtc();
    std::chrono::milliseconds m_debounce = kConnectDebounce;
};

// The status key for a tunnel state and toggle flag (helper mode read inside).
QString connectionStatusText(const VpnService &vpn, bool toggling);

} // namespace corvalen::app

#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/connection/state/vpnservice.h"

class QWidget;

namespace corvalen::app {

// A tap within this time of the last toggle's end is ignored.
inline constexpr std::chrono::milliseconds kConnectDebounce{100};

// The home page's connect state: the toggle flag, the status key under the button and when
// the last toggle ended (the moment of creation until the first one). The home page owns
// one; the connect flow (connectflow.h) drives it. Main thread only; the service must
// outlive it.
class ConnectToggle final : public QObject {
    Q_OBJECT
public:
    explicit ConnectToggle(VpnService &vpn, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConnectToggle)

    // "connected", "connecting", "disconnecting" or "disconnected".
    QString statusKey() const { return m_statusKey; }
    void setStatusKey(const QString &key);
    bool toggling() const { return m_toggling; }
    void setToggling(bool toggling) { m_toggling = toggling; }
    VpnService *vpn() const { return m_vpn; }

    const QDateTime &lastToggleTime() const { return m_lastToggle; }
    void stampToggleTime() { m_lastToggle = QDateTime::currentDateTimeUtc(); }
    std::chrono::milliseconds debounce() const { return m_debounce; }
    void setDebounce(std::chrono::milliseconds debounce) { m_debounce = debounce; }
    // More than the debounce has passed since the last toggle ended (by `now`).
    bool debounceOver() const { return debounceOver(QDateTime::currentDateTimeUtc()); }
    bool debounceOver(const QDateTime &now) const;

    // Recomputes the status key (connectionStatusText).
    void updateStatus();
    // The connect flow's tap on `context` (onConnectTap).
    QCoro::Task<void> onConnectTap(const QWidget *context);

Q_SIGNALS:
    void changed();

private:
    QPointer<VpnService> m_vpn;
    QString m_statusKey;
    bool m_toggling = false;
    QDateTime m_lastToggle = QDateTime::currentDateTimeUtc();
    std::chrono::milliseconds m_debounce = kConnectDebounce;
};

} // namespace corvalen::app

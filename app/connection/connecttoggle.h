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
// one; the connect flow (connectflow.h) drives it and says through its signals what it
// leaves to other features. Main thread only; the service must outlive it.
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
    // A tap on `context` by someone without a record or without time left: the guest
    // trial offer is wanted.
    void guestPromptWanted(const QWidget *context);
    // A connect on `context` stopped because the plan has no time or data left while an
    // API host answers.
    void planExpired(const QWidget *context);
    // A connect started from `context` ended connected.
    void connected(const QWidget *context);

private:
    QPointer<VpnService> m_vpn;
    QString m_statusKey;
    bool m_toggling = false;
    QDateTime m_lastToggle = QDateTime::currentDateTimeUtc();
    std::chrono::milliseconds m_debounce = kConnectDebounce;
};

} // namespace corvalen::app

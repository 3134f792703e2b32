/*
 * Keeps the status key in step with the tunnel and the toggle flag, announces a key only when it
 * differs, and hands taps to the connect flow.
 */
#include "app/connection/connecttoggle.h"

#include "app/connection/connectflow.h"
#include "app/connection/state/vpnservice.h"

namespace corvalen::app {

ConnectToggle::ConnectToggle(VpnService &vpn, QObject *parent)
    : QObject(parent)
    , m_vpn(&vpn)
{
    setObjectName(QStringLiteral("connect_toggle"));
    updateStatus();
}

void ConnectToggle::updateStatus()
{
    if (m_vpn)
        setStatusKey(connectionStatusText(*m_vpn, m_toggling));
}

void ConnectToggle::setStatusKey(const QString &key)
{
    if (m_statusKey == key)
        return;
    m_statusKey = key;
    Q_EMIT changed();
}

bool ConnectToggle::debounceOver(const QDateTime &now) const
{
    // The comparison is strict: with 100 ms, a tap exactly 100 ms later is still ignored. Zero or
    // less turns the debounce off.
    return m_debounce.count() <= 0 || m_lastToggle.msecsTo(now) > m_debounce.count();
}

QCoro::Task<void> ConnectToggle::onConnectTap(const QWidget *context)
{
    return app::onConnectTap(*this, context);
}

} // namespace corvalen::app

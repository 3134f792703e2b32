#include "app/connection/connecttoggle.h"

#include "app/connection/vpnservice.h"

namespace corvalen::app {

QString connectionStatusText(const VpnService &vpn, bool toggling)
{
    if (!vpn.isTunnelUp())
        return toggling ? QStringLiteral("disconnecting") : QStringLiteral("disconnected");
    if (!toggling || helperMode())
        return vpn.isConnected() || vpn.internetState() != 0 ? QStringLiteral("connected")
                                                             : QStringLiteral("connecting");
    return QStringLiteral("connecting");
}

ConnectToggle::ConnectToggle(VpnService &vpn, QObject *parent) : QObject(parent), m_vpn(&vpn)
{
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

QCoro::Task<void> ConnectToggle::onConnectTap(const QWidget *)
{
    co_return;
}

QCoro::Task<void> ConnectToggle::toggleConnection(QPointer<const QWidget>)
{
    co_return;
}

void ConnectToggle::showConnectionFailed(const QWidget *) {}

} // namespace corvalen::app

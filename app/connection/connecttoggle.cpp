#include "app/connection/connecttoggle.h"

#include <QWidget>

#include "app/account/usermodel.h"
#include "app/connection/nodemodel.h"
#include "app/connection/vpnservice.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/localization.h"
#include "app/shell/alertdialogbox.h"
#include "app/shell/dialogheaders.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

QVariantMap eventType(const char *type)
{
    return {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

bool refused(const std::optional<QString> &reply)
{
    return reply && *reply != QLatin1String("0");
}

} // namespace

QString connectionStatusText(const VpnService &vpn, bool toggling)
{
    if (!vpn.isTunnelUp())
        return toggling ? QStringLiteral("disconnecting") : QStringLiteral("disconnected");
    if (!toggling || helperMode()) {
        if (vpn.isConnected() || vpn.internetState() != 0)
            return QStringLiteral("connected");
        return QStringLiteral("connecting");
    }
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

QCoro::Task<void> ConnectToggle::onConnectTap(const QWidget *context)
{
    if (m_toggling || !m_vpn)
        co_return;
    if (m_debounce.count() > 0 && m_lastToggle.msecsTo(QDateTime::currentDateTimeUtc()) <= m_debounce.count())
        co_return;
    co_await toggleConnection(QPointer<const QWidget>(context));
}

QCoro::Task<void> ConnectToggle::toggleConnection(QPointer<const QWidget> context)
{
    QPointer self(this);
    QPointer<VpnService> vpn = m_vpn;
    m_toggling = true;
    setStatusKey(vpn->isTunnelUp() ? QStringLiteral("disconnecting") : QStringLiteral("connecting"));
    try {
        if (vpn->isTunnelUp()) {
            logEvent(QStringLiteral("connection_click"), eventType("off"));
            co_await vpn->stopVpn();
            logEvent(QStringLiteral("connection_off"));
        } else {
            logEvent(QStringLiteral("connection_click"), eventType("on"));
            NodeModel *nodes = context ? toolkit::readModel<NodeModel>(context) : nullptr;
            const std::optional<NodeRecord> node = nodes ? nodes->selectedNode() : std::nullopt;
            if (!node) {
                logEvent(QStringLiteral("connection_cancel"), eventType("invalid node"));
            } else {
                std::vector<QCoro::Task<void>> preparing;
                preparing.push_back(vpn->pushToken(currentUserToken()));
                preparing.push_back(vpn->applyNodeSettings(node));
                preparing.push_back(vpn->applyRoutingState());
                co_await toolkit::waitAll(std::move(preparing));
                if (!vpn)
                    co_return;
                const bool proxyBefore = vpn->useProxy();
                std::optional<QString> reply = co_await vpn->startVpnWithReply();
                // A refusal may have switched the method to the proxy: one more try then.
                if (vpn && refused(reply) && !proxyBefore && vpn->useProxy())
                    reply = co_await vpn->startVpnWithReply();
                if (!vpn)
                    co_return;
                if (refused(reply)) {
                    if (self)
                        showConnectionFailed(context);
                } else {
                    logEvent(QStringLiteral("connection_on"));
                    if (!vpn->isConnected() && self)
                        showConnectionFailed(context);
                }
            }
        }
    } catch (const std::exception &e) {
        qDebug("connect: toggle ended early: %s", e.what());
    }
    if (!self)
        co_return;
    m_toggling = false;
    updateStatus();
    m_lastToggle = QDateTime::currentDateTimeUtc();
}

void ConnectToggle::showConnectionFailed(const QWidget *context)
{
    if (!context || !m_vpn)
        return;
    const QString error = m_vpn->lastStartError();
    AlertDialogOptions options;
    options.header = themedErrorImage();
    options.title = translate(QStringLiteral("connection_failed_title"));
    options.message = translate(QStringLiteral("connection_failed_msg"),
                                {.params = {{QStringLiteral("error_code"),
                                             error.isEmpty() ? QStringLiteral("N/A") : error}}});
    toolkit::spawn(showAlertDialog(context, std::move(options)));
}

} // namespace corvalen::app

/*
 * Carries the app's calls to the tunnel host over one method channel and keeps the tunnel flag
 * that the rest of the app reads. The start-up steps and the status refresh send their requests
 * through invokeVpn, which bounds each wait with m_callLimit and turns failures into a null
 * answer, or into VpnCallError for "get_status". The service can be destroyed while a call is
 * suspended, so the coroutines hold a QPointer to it and test that before they touch members
 * again.
 */
#include "app/connection/vpnservice.h"

#include <QDebug>
#include <QPointer>

#include "app/account/deviceidentity.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/startup.h"
#include "platform/bundle/appbundle.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"

namespace corvalen::app {

namespace {

std::optional<bool> &helperModeOverride()
{
    static std::optional<bool> mode;
    return mode;
}

const QString kGetStatus = QStringLiteral("get_status");

QString responseText(const toolkit::MethodResponse &response)
{
    QString text = response.code;
    if (!response.message.isEmpty())
        text += QStringLiteral(", ") + response.message;
    if (response.details.isValid() && !response.details.isNull())
        text += QStringLiteral(", ") + response.details.toString();
    return QStringLiteral("channel error(%1)").arg(text);
}

} // namespace

bool helperMode()
{
    // The bundle is asked once per process, but the override is consulted on every call, so a test
    // can switch the mode at any time and return to the bundle's answer with nullopt.
    static const bool fromBundle = !platform::AppBundle::instance().hasPacketTunnel();
    return helperModeOverride().value_or(fromBundle);
}

void setHelperModeForTesting(std::optional<bool> mode)
{
    helperModeOverride() = mode;
}

VpnService::VpnService(toolkit::BinaryMessenger *messenger, QObject *parent)
    : QObject(parent)
{
    // Without a messenger the channel stays empty: "get_status" then throws and other calls yield
    // a null value.
    if (messenger)
        m_channel = std::make_unique<toolkit::MethodChannel>(messenger, QLatin1String(kVpnChannelName));
}

VpnService::~VpnService() = default;

// A null result does not tell a failed call from one answered with nothing; callers that must know
// the difference have only "get_status", which throws.
QCoro::Task<QVariant> VpnService::invokeVpn(const QString &method, std::optional<QVariantMap> arguments)
{
    QPointer self(this);
    const QString name = method; // the caller's text may not outlive the first suspension
    const bool isStatus = name == kGetStatus;
    if (!m_channel) {
        if (isStatus)
            throw VpnCallError("no VPN channel");
        co_return QVariant();
    }
    if (isStatus && helperMode())
        throw VpnCallError("get_status is not asked in helper mode");

    const QVariant args = arguments ? QVariant(*arguments) : QVariant();
    std::optional<toolkit::MethodResponse> response;
    try {
        response = co_await toolkit::withTimeout(m_channel->invokeMethod(name, args), m_callLimit);
    } catch (const std::exception &e) {
        if (isStatus)
            throw VpnCallError(e.what());
        co_return QVariant();
    }
    // Members may be used again only after this test, since the service may have gone during the
    // wait.
    if (!self)
        co_return QVariant();
    if (!response) {
        if (isStatus)
            throw VpnCallError("get_status was not answered in time");
        co_return QVariant();
    }
    if (response->isSuccess())
        co_return response->value;
    if (isStatus)
        throw VpnCallError(response->isError() ? responseText(*response).toStdString()
                                               : std::string("get_status is not implemented"));
    // Only an error answer is printed; a method the host does not implement gives a null value
    // silently.
    if (response->isError()) {
        // The host keeps its own log of the tunnel: tell it what went wrong.
        const QString message = name + QStringLiteral(": ") + responseText(*response);
        const QVariantMap print{{QStringLiteral("message"), message}};
        try {
            const QString printMethod = QStringLiteral("print");
            // Sent on the channel directly rather than through invokeVpn, so a failing "print"
            // cannot cause another "print".
            co_await toolkit::withTimeout(m_channel->invokeMethod(printMethod, print), m_callLimit);
        } catch (const std::exception &e) {
            qDebug("vpn: print failed: %s", e.what());
        }
    }
    co_return QVariant();
}

// Progress reaches 25 even when the host refuses or fails, because invokeVpn reports no failure
// for this method.
QCoro::Task<void> VpnService::requestVpnAccess()
{
    QPointer self(this);
    setStartupProgress(24);
    const QString method = QStringLiteral("access");
    co_await invokeVpn(method);
    if (!self)
        co_return;
    setStartupProgress(25);
}

QCoro::Task<void> VpnService::initTunnelWithDevice()
{
    QPointer self(this);
    setStartupProgress(26);
    const DeviceIdentity &device = deviceIdentity();
    const QVariantMap init{
        {QStringLiteral("app"), appKey()},
        {QStringLiteral("device_name"), device.deviceName.toLower()},
        {QStringLiteral("device_brand"), device.deviceBrand.toUpper()},
        {QStringLiteral("device_model"), device.deviceModel.toLower()},
        {QStringLiteral("device_os_version"), osVersion().toLower()},
    };
    const QString initMethod = QStringLiteral("init");
    co_await invokeVpn(initMethod, init);
    if (!self)
        co_return;
    const QString propertyMethod = QStringLiteral("tunnel_property");
    QVariantMap property;
    property.insert(QStringLiteral("key"), QString::fromLatin1(kGuestSecurityProperty));
    const QVariant security = co_await invokeVpn(propertyMethod, property);
    if (!self)
        co_return;
    // A failed read arrives as a null value and leaves an empty string here.
    m_guestSecurity = security.toString();
}

QCoro::Task<void> VpnService::refreshVpnStatus(StatusOptions options)
{
    QPointer self(this);
    // Stays false in helper mode and after a failed read. With `expected` true the tunnel then
    // counts as up; without `expected` the old flag is kept.
    bool read = false;
    if (!helperMode()) {
        try {
            const QVariant status = co_await invokeVpn(kGetStatus);
            if (!self)
                co_return;
            setTunnelUp(status.toBool());
            read = true;
        } catch (const std::exception &e) {
            qDebug("vpn: status not read: %s", e.what());
        }
        // A throwing call skips the test inside the try block, so it is repeated here.
        if (!self)
            co_return;
    }
    if (!read && options.expected)
        setTunnelUp(*options.expected);
    // Emitted on request even if the flag did not move; setTunnelUp itself emits nothing.
    if (options.notify)
        Q_EMIT changed();
    // The internet check comes with the connection feature; nothing to verify before it.
}

// An earlier internet verdict must not outlive the tunnel it was made on, so going down resets it
// to unverified.
void VpnService::setTunnelUp(bool up)
{
    if (m_tunnelUp == up)
        return;
    m_tunnelUp = up;
    if (!up)
        m_internetState = 0;
}

} // namespace corvalen::app

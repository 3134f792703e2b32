/*
 * Sends the app's tunnel commands over one method channel and keeps the resulting state: tunnel
 * flag, internet state, node settings, TLS mode and token values. Public operations go through
 * invokeVpn, which turns failures into null answers except for "get_status". Starting and stopping
 * send their command and then poll refreshVpnStatus, which stores what it reads through
 * setTunneled and setInternetState. A node becomes a settings map, has its address resolved in
 * sendNode and goes out as "set_hive". Start, stop and the pushes run under the call lock, while
 * the apply operations hold the settings lock around a whole stop, push and restart.
 */
#include "app/connection/state/vpnservice.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/connection/state/driveruninstall.h"
#include "app/connection/state/internetcheck.h"
#include "app/connection/state/nodemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/deviceidentity.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/startupprogress.h"
#include "app/service/countrystate.h"
#include "app/service/discovery/hostsearch.h"
#include "platform/bundle/appbundle.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

// Returns a reference so that the setter writes into the same static. While it is empty, the
// bundle decides.
std::optional<bool> &helperModeOverride()
{
    static std::optional<bool> mode;
    return mode;
}

const QString kGetStatus = QStringLiteral("get_status");

// A name lookup that takes longer than this keeps the name.
constexpr std::chrono::milliseconds kResolveLimit{5000};

bool logContextHas(const QString &key)
{
    return logContext().contains(key);
}

// The "set_hive" speed limits: the chosen text as an integer, else as a decimal number,
// else the default.
QString speedLimit(const std::optional<QString> &own, const QString &configKey,
                   const QString &fallback)
{
    // An empty text that is not null passes the null test below, fails both parses and so still
    // ends at the fallback.
    QString text = own.value_or(RemoteConfig::shared().value(configKey, fallback));
    if (text.isNull())
        text = fallback;
    text = text.trimmed();
    bool ok = false;
    // Parsing and printing again normalises the text: " 0640 " becomes "640". "1e3" is no integer
    // but is a number, so it becomes "1000". QString::number keeps six significant digits of a
    // double, so "1234.5678" becomes "1234.57".
    const qlonglong whole = text.toLongLong(&ok);
    if (ok)
        return QString::number(whole);
    const double real = text.toDouble(&ok);
    if (ok)
        return QString::number(real);
    return fallback;
}

// A literal address stays; a name becomes its first address; a failed lookup keeps it.
QCoro::Task<QString> resolveAddress(QString host, QObject *context)
{
    // An IPv4 or IPv6 literal parses here and needs no lookup and no wait.
    if (QHostAddress literal; literal.setAddress(host))
        co_return host;
    toolkit::Completer<QString> done;
    // The callback is bound to `context`: if that object is destroyed first, the callback does not
    // run and the time limit below ends the wait instead.
    const int lookup =
        QHostInfo::lookupHost(host, context, [done, host](const QHostInfo &info) mutable {
            if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
                done.complete(info.addresses().first().toString());
            else
                done.complete(host);
        });
    const auto resolved = co_await toolkit::withTimeout(done.future(), kResolveLimit);
    // The limit passed without an answer, so the pending lookup is cancelled rather than left to
    // finish for nobody.
    if (!resolved)
        QHostInfo::abortHostLookup(lookup);
    co_return resolved.value_or(host);
}

// Code "busy" with message "try later" and no details gives "channel error(busy, try later)";
// empty parts add no comma.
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
    // The bundle is asked once, at the first call, but the override is looked at on every call, so
    // a test can still change the mode later.
    static const bool fromBundle = !platform::AppBundle::instance().hasPacketTunnel();
    return helperModeOverride().value_or(fromBundle);
}

void setHelperModeForTesting(std::optional<bool> mode)
{
    // Passing nullopt hands the decision back to the bundle.
    helperModeOverride() = mode;
}

bool isWindows7()
{
    return osVersion().toLower().contains(QLatin1String("windows 7"));
}

QString nodeTlsMode(const std::optional<NodeRecord> &node)
{
    // A mode set on the node wins even when it is an empty string. Likewise only a null
    // configuration value becomes "0" below; an empty one is returned as it is.
    if (node && node->tls_mode)
        return *node->tls_mode;
    const QString configured = RemoteConfig::shared().value(QStringLiteral("tls_mode"));
    return configured.isNull() ? QStringLiteral("0") : configured;
}

QVariantMap nodeTunnelSettings(const std::optional<NodeRecord> &node, bool globalMode)
{
    // Missing values become empty strings, so the map has the same seven keys with or without a
    // node.
    const auto text = [](const std::optional<QString> &v) { return v.value_or(QString()); };
    QVariantMap map;
    map.insert(QStringLiteral("ip"), node ? text(node->ip) : QString());
    map.insert(QStringLiteral("port"), node ? text(node->port) : QString());
    map.insert(QStringLiteral("hive"), node ? text(node->host) : QString());
    map.insert(QStringLiteral("dnsProtocol"),
               node && node->dns_protocol ? *node->dns_protocol : QStringLiteral("tls"));
    // IPv6 is "on" only when there is a node, its flag tests true and routing is global; split
    // routing turns it off whatever the node says.
    map.insert(QStringLiteral("ipv6Enable"), node && node->ipv6_enable && globalMode
                                                 ? QStringLiteral("on")
                                                 : QStringLiteral("off"));
    // The two directions differ in their last resort: "6400" for upload, "0" for download.
    map.insert(QStringLiteral("uploadSpeedLimit"),
               speedLimit(node ? node->linkup_limit : std::nullopt,
                          QStringLiteral("core_upload_limit"), QStringLiteral("6400")));
    map.insert(QStringLiteral("downloadSpeedLimit"),
               speedLimit(node ? node->linkdown_limit : std::nullopt,
                          QStringLiteral("core_download_limit"), QStringLiteral("0")));
    return map;
}

VpnService::VpnService(toolkit::BinaryMessenger *messenger, QObject *parent)
    : QObject(parent)
{
    // Without a messenger the channel stays null. invokeVpn then answers null, or throws for
    // "get_status", and printToNative does nothing.
    if (messenger)
        m_channel =
            std::make_unique<toolkit::MethodChannel>(messenger, QLatin1String(kVpnChannelName));
    // The configuration apply reaches the registered service through these.
    auto &hooks = RemoteConfig::shared().hooks();
    hooks.applySplitModeConfig = &app::applySplitModeConfig;
    hooks.applyInternetTestConfig = &app::applyInternetTestConfig;
    // The host search asks the registered service too; country replies while the tunnel is
    // up are about the tunnel, not the user.
    HostSearch::setSharedHooks({
        .tunnelUp =
            []() {
                // The service is looked up at each call instead of capturing `this`, so the hook
                // does not depend on this object's lifetime and answers false while none is
                // registered.
                const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
                return vpn && vpn->isTunnelUp();
            },
        .countryDetected =
            [](const QString &code) {
                CountryState &country = countryState();
                // The detected country is recorded in every case, but it becomes the country in
                // use only in automatic mode.
                country.setDetectedCountry(code);
                if (country.isAutomatic())
                    country.setCountry(code);
            },
    });
}

// Defined here because the header only forward-declares MethodChannel, and destroying the
// unique_ptr needs the complete type.
VpnService::~VpnService() = default;

QCoro::Task<QVariant> VpnService::invokeVpn(const QString &method,
                                            std::optional<QVariantMap> arguments)
{
    // The service may be destroyed while a coroutine is suspended. The QPointer turns null then,
    // so it is tested after a co_await before any member is used again. The other coroutines here
    // follow the same pattern.
    QPointer self(this);
    const QString name = method; // the caller's text may not outlive the first suspension
    const bool isStatus = name == kGetStatus;
    if (!m_channel) {
        if (isStatus)
            throw VpnCallError("no VPN channel");
        co_return QVariant();
    }
    // refreshVpnStatus already skips the question in helper mode; this stops a direct caller as
    // well.
    if (isStatus && helperMode())
        throw VpnCallError("get_status is not asked in helper mode");

    // No arguments are sent as a null value, which differs from an empty map.
    const QVariant args = arguments ? QVariant(*arguments) : QVariant();
    std::optional<toolkit::MethodResponse> response;
    try {
        response = co_await toolkit::withTimeout(m_channel->invokeMethod(name, args), m_callLimit);
    } catch (const std::exception &e) {
        // A null answer cannot be told from a failed call. The status reader must know the
        // difference, because it takes null to mean "not up"; hence the exception for this one
        // method.
        if (isStatus)
            throw VpnCallError(e.what());
        co_return QVariant();
    }
    if (!self)
        co_return QVariant();
    // An empty optional means that m_callLimit passed before the host answered.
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
    // A closed channel means the host is going away (the app quits): nobody is left to tell,
    // and its messenger may be mid-destruction.
    if (response->isError() && response->code != QLatin1String("channel_closed")) {
        // The host keeps its own log of the tunnel: tell it what went wrong.
        co_await printToNative(name + QStringLiteral(": ") + responseText(*response));
    }
    co_return QVariant();
}

QCoro::Task<void> VpnService::printToNative(QString message)
{
    if (!m_channel)
        co_return;
    const QVariantMap print{{QStringLiteral("message"), message}};
    try {
        const QString printMethod = QStringLiteral("print");
        co_await toolkit::withTimeout(m_channel->invokeMethod(printMethod, print), m_callLimit);
    } catch (const std::exception &e) {
        qDebug("vpn: print failed: %s", e.what());
    }
}

QCoro::Task<void> VpnService::requestVpnAccess()
{
    QPointer self(this);
    setStartupProgress(24);
    const QString method = QStringLiteral("access");
    co_await invokeVpn(method);
    if (!self)
        co_return;
    // Reached even when "access" failed, since invokeVpn reports that as a null value and not as
    // an exception.
    setStartupProgress(25);
}

QCoro::Task<void> VpnService::initTunnelWithDevice()
{
    QPointer self(this);
    setStartupProgress(26);
    const DeviceIdentity &device = deviceIdentity();
    // The map is complete before the first suspension, so the reference to the device identity is
    // not used after it.
    const QVariantMap init{
        {QStringLiteral("app"), appKey().toLower()},
        {QStringLiteral("device_name"), device.deviceName.toLower()},
        {QStringLiteral("device_brand"), device.deviceBrand.toLower()},
        {QStringLiteral("device_model"), device.deviceModel.toLower()},
        {QStringLiteral("device_os_version"), osVersion().toLower()},
    };
    const QString initMethod = QStringLiteral("init");
    co_await invokeVpn(initMethod, init);
    if (!self)
        co_return;
    toolkit::spawn(fetchGuestTunnelProperties());
}

QCoro::Task<std::optional<QString>> VpnService::getTunnelProperty(QString key)
{
    QPointer self(this);
    const QString method = QStringLiteral("tunnel_property");
    QVariantMap arguments;
    arguments.insert(QStringLiteral("key"), key);
    const QVariant reply = co_await invokeVpn(method, arguments);
    // An empty string from the host still counts as an answer; only a missing or null reply gives
    // none.
    if (!self || !reply.isValid() || reply.isNull())
        co_return std::nullopt;
    co_return reply.toString();
}

QCoro::Task<void> VpnService::fetchGuestTunnelProperties()
{
    QPointer self(this);
    // Both reads are on the channel before either answer is awaited.
    std::optional<QCoro::Task<std::optional<QString>>> security;
    std::optional<QCoro::Task<std::optional<QString>>> sign;
    // A QCoro task runs as soon as it is called, up to its first suspension, so creating both
    // tasks sends both requests. Awaiting the first one here would put the reads one after the
    // other. A task stays unset when its value is already known.
    if (m_guestSecurity.isEmpty())
        security.emplace(getTunnelProperty(QString::fromLatin1(kGuestSecurityVersionKey)));
    if (m_guestSign.isEmpty())
        sign.emplace(getTunnelProperty(QString::fromLatin1(kGuestSignKey)));
    if (security) {
        const std::optional<QString> value = co_await std::move(*security);
        if (!self)
            co_return;
        if (value)
            m_guestSecurity = *value;
    }
    if (sign) {
        const std::optional<QString> value = co_await std::move(*sign);
        if (!self)
            co_return;
        if (value)
            m_guestSign = *value;
    }
}

QCoro::Task<void> VpnService::refreshVpnStatus(StatusOptions options)
{
    QPointer self(this);
    // Becomes true only when the host gave a usable state. A null answer counts as "not up", while
    // a reply of another type, an exception or helper mode leaves it false.
    bool read = false;
    if (!helperMode()) {
        try {
            const QVariant status = co_await invokeVpn(kGetStatus);
            if (!self)
                co_return;
            if (!status.isValid() || status.isNull()) {
                setTunneled(false);
                read = true;
            } else if (status.typeId() == QMetaType::Bool) {
                setTunneled(status.toBool());
                read = true;
            } else {
                qDebug("vpn: the status is no bool: %s", qPrintable(status.toString()));
            }
        } catch (const std::exception &e) {
            qDebug("vpn: status not read: %s", e.what());
        }
        if (!self)
            co_return;
    }
    // In helper mode this line alone sets the flag: after "on" the expected true marks the tunnel
    // up at the first refresh, so the start does not poll. A status that could not be read is
    // treated the same way.
    if (!read && options.expected)
        setTunneled(*options.expected);
    if (options.notify)
        Q_EMIT changed();
    if (options.runCheck && m_tunnelUp) {
        // Taken as working until the check says otherwise, unless one is already deciding.
        if (m_internetState == 0 && m_checksRunning <= 0)
            setInternetState(1);
        toolkit::spawn(checkInternet(*this));
    }
}

void VpnService::setTunneled(bool up)
{
    const auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
    // An unchanged flag may be skipped only once analytics holds it. The first setTunneled(false)
    // matches the initial value, yet it must go through so that the "tunneled" default gets
    // published.
    const bool known =
        analytics && analytics->defaultParameters().contains(QStringLiteral("tunneled"));
    if (m_tunnelUp == up && known)
        return;
    m_tunnelUp = up;
    followAnalyticsValue(QStringLiteral("tunneled"), up);
    if (!up)
        setInternetState(0);
}

void VpnService::setInternetState(int state)
{
    const auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
    // As for the tunnel flag, but the value must be present in both the analytics defaults and the
    // log context before an unchanged state is skipped.
    const bool known = analytics &&
                       analytics->defaultParameters().contains(QStringLiteral("connected")) &&
                       logContextHas(QStringLiteral("connected"));
    if (m_internetState == state && known)
        return;
    m_internetState = state;
    followAnalyticsValue(QStringLiteral("connected"), state);
}

QString VpnService::tunnelNodeKey() const
{
    const auto part = [this](const char *key) {
        return m_tunnelSettings.value(QLatin1String(key)).toString();
    };
    // Uses the kept map, so the key changes when sendNode replaces a host name under "ip" with its
    // address. With no settings kept the result is "||".
    return part("ip") + QLatin1Char('|') + part("hive") + QLatin1Char('|') + part("port");
}

DriverUninstall VpnService::callUninstallDriver(const QString &executableDir)
{
    return uninstallDriver(executableDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                                   : executableDir);
}

bool VpnService::isConnected() const
{
    // When a failed check does not disconnect, a tunnel in state -1 still counts as connected.
    // Otherwise 0 and -1 both count as not connected.
    if (!m_disconnectOnCheckFailure)
        return m_tunnelUp;
    return m_tunnelUp && m_internetState >= 1;
}

QCoro::Task<void> VpnService::startVpn()
{
    co_await startVpnWithReply(false);
}

QCoro::Task<std::optional<QString>> VpnService::startVpnWithReply(bool markVerified)
{
    QPointer self(this);
    // Held until this coroutine ends, polling included, so a stop or a push asked for meanwhile
    // waits for the outcome of the start.
    auto guard = co_await m_callLock.lock();
    // The flag is tested after the lock is obtained, because an earlier holder may have brought
    // the tunnel up during the wait.
    if (!self || m_tunnelUp)
        co_return std::nullopt;
    QVariantMap arguments{{QStringLiteral("tlsMode"), m_tlsMode},
                          {QStringLiteral("dnsMode"), dnsMode()}};
    if (useProxy())
        arguments.insert(QStringLiteral("useProxy"), QStringLiteral("1"));
    const QString on = QStringLiteral("on");
    const QVariant reply = co_await invokeVpn(on, arguments);
    if (!self)
        co_return std::nullopt;
    std::optional<QString> text;
    if (reply.isValid() && !reply.isNull())
        text = reply.toString();
    // No reply and "0" both go on to polling. A failed or timed-out call also looks like no reply,
    // so the status reads decide whether the tunnel came up.
    if (text && *text != QLatin1String("0")) {
        // A later successful start does not clear this value.
        m_lastStartError = text;
        co_return text;
    }
    co_await refreshVpnStatus({.expected = true});
    // One read was made above and up to 30 follow. At the default 500 ms interval the pauses add
    // up to at most 15 seconds, plus the time the reads take.
    for (int poll = 0; self && !m_tunnelUp && poll < kVpnPollLimit; ++poll) {
        co_await toolkit::sleepFor(m_pollInterval);
        if (!self)
            co_return text;
        co_await refreshVpnStatus({.expected = true});
    }
    if (!self)
        co_return text;
    if (m_tunnelUp) {
        // Set before the signal, so that listeners see the tunnel up and verified together.
        if (markVerified)
            setInternetState(1);
        Q_EMIT changed();
    }
    // Also when the tunnel did not show up: a late one is checked all the same.
    toolkit::spawn(checkAfterStart());
    co_return text;
}

// Must be spawned, not awaited, by startVpnWithReply: stopVpn below asks for the call lock, which
// the start holds until it returns.
QCoro::Task<void> VpnService::checkAfterStart()
{
    QPointer self(this);
    co_await checkInternet(*this, true);
    if (!self)
        co_return;
    // The tunnel may have gone down during the check, so the flag is tested again. State 0 stops
    // the tunnel as well as -1, since neither is verified.
    if (m_tunnelUp && m_internetState < 1 && m_disconnectOnCheckFailure)
        co_await stopVpn();
}

QCoro::Task<void> VpnService::stopVpn(bool notify)
{
    QPointer self(this);
    auto guard = co_await m_callLock.lock();
    // A tunnel that is already down gets no "off", and listeners are not told anything.
    if (!self || !m_tunnelUp)
        co_return;
    const QString off = QStringLiteral("off");
    co_await invokeVpn(off);
    if (!self)
        co_return;
    // Expecting false means that a status that cannot be read, or helper mode, counts as stopped
    // at once and ends the polling.
    co_await refreshVpnStatus({.expected = false});
    for (int poll = 0; self && m_tunnelUp && poll < kVpnPollLimit; ++poll) {
        co_await toolkit::sleepFor(m_pollInterval);
        if (!self)
            co_return;
        co_await refreshVpnStatus({.expected = false});
    }
    // Also emitted when the tunnel is still reported up after the last read; listeners must look
    // at the flag.
    if (self && notify)
        Q_EMIT changed();
}

std::shared_ptr<KeyValueStore> VpnService::preferences() const
{
    // Only a store that was found is kept. While neither source has one the result is null, and
    // the next call looks again.
    if (!m_preferences) {
        m_preferences = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
        if (!m_preferences)
            m_preferences = existingKeyValueStore();
    }
    return m_preferences;
}

QCoro::Task<std::optional<QString>> VpnService::queryTunnelVersion()
{
    QPointer self(this);
    // Takes no call lock, so the question can go out while a start or stop is still polling.
    const QString method = QStringLiteral("get_tunnel_version");
    const QVariant reply = co_await invokeVpn(method);
    if (!self || !reply.isValid() || reply.isNull())
        co_return std::nullopt;
    co_return reply.toString();
}

QCoro::Task<void> VpnService::pushToken(std::optional<QString> token)
{
    QPointer self(this);
    auto guard = co_await m_callLock.lock();
    if (!self)
        co_return;
    // Without the app's user model there is no user to read: the kept values go again.
    const auto users = toolkit::ServiceLocator::instance().maybeGet<UserModel>();
    if (users || token) {
        const std::optional<UserRecord> user = users ? users->user() : currentUser();
        QString uid;
        // The name is preferred when it is not empty: name "" with uid "42" sends "42". Without a
        // user, or with neither value, the text is empty.
        if (user)
            uid =
                user->name && !user->name->isEmpty() ? *user->name : user->uid.value_or(QString());
        const QString userToken = user ? user->token : QString();
        // Replaced before the call, so the new values remain for a later resend even if this
        // "set_token" fails.
        m_tokenSettings = QVariantMap{
            {QStringLiteral("app"), appKey()},
            {QStringLiteral("token"), token.value_or(userToken)},
            {QStringLiteral("uid"), uid},
            {QStringLiteral("device"), deviceId()},
            {QStringLiteral("version"), appVersion()},
        };
    }
    const QString method = QStringLiteral("set_token");
    co_await invokeVpn(method, m_tokenSettings);
}

QCoro::Task<void> VpnService::pushNode(NodeRecord node)
{
    QPointer self(this);
    auto guard = co_await m_callLock.lock();
    if (!self)
        co_return;
    // Settings and TLS mode change together under the call lock. "set_hive" does not carry the
    // mode; it goes out with the next "on", which reads it under the same lock.
    m_tunnelSettings = nodeTunnelSettings(node, isGlobalMode());
    m_tlsMode = nodeTlsMode(node);
    co_await sendNode(m_tunnelSettings, true);
}

QCoro::Task<void> VpnService::sendNode(QVariantMap settings, bool keep)
{
    // Takes no lock itself. The callers hold the call lock, so another push cannot replace the
    // kept settings while the name is being resolved.
    QPointer self(this);
    const QString ip = settings.value(QStringLiteral("ip")).toString();
    // An empty "ip", as when there is no node, skips the lookup and is sent empty.
    if (!ip.isEmpty()) {
        const QString resolved = co_await resolveAddress(ip, this);
        if (!self)
            co_return;
        settings.insert(QStringLiteral("ip"), resolved);
        // Keeps the address so that a resend of the kept settings needs no second lookup.
        if (keep)
            m_tunnelSettings.insert(QStringLiteral("ip"), resolved);
    }
    const QString method = QStringLiteral("set_hive");
    co_await invokeVpn(method, settings);
}

QCoro::Task<void> VpnService::pushTunnelSettings(std::optional<NodeRecord> overrideNode)
{
    QPointer self(this);
    auto guard = co_await m_callLock.lock();
    if (!self)
        co_return;
    // With a node model but no selected node, the kept settings become the defaults; without a
    // model they stay as they were.
    if (const auto nodes = toolkit::ServiceLocator::instance().maybeGet<NodeModel>()) {
        const std::optional<NodeRecord> selected = nodes->selectedNode();
        m_tunnelSettings = nodeTunnelSettings(selected, isGlobalMode());
        m_tlsMode = nodeTlsMode(selected);
    }
    // The override goes first and the kept settings last, so the kept ones are the last "set_hive"
    // the host receives. The override does not touch the TLS mode.
    if (overrideNode) {
        co_await sendNode(nodeTunnelSettings(overrideNode, isGlobalMode()), false);
        if (!self)
            co_return;
    }
    co_await sendNode(m_tunnelSettings, true);
}

QCoro::Task<void> VpnService::applyNodeSettings(std::optional<NodeRecord> node)
{
    QPointer self(this);
    // Held through stop, push and restart, so that two setting changes cannot mix their steps.
    auto settings = co_await m_settingsLock.lock();
    if (!self)
        co_return;
    // Remembered now, because the stop clears the flag that decides about the restart. The stop is
    // silent; listeners hear of the change when the tunnel is up again.
    const bool wasUp = m_tunnelUp;
    if (wasUp)
        toolkit::spawn(stopVpn(false)); // queues on the call lock ahead of the push
    {
        // The enclosing block releases the call lock before the restart, which takes that lock
        // itself and would otherwise wait for this coroutine.
        auto call = co_await m_callLock.lock();
        if (!self)
            co_return;
        m_tunnelSettings = nodeTunnelSettings(node, isGlobalMode());
        m_tlsMode = nodeTlsMode(node);
        co_await sendNode(m_tunnelSettings, true);
        if (!self)
            co_return;
    }
    if (wasUp)
        co_await startVpnWithReply(true);
}

QCoro::Task<void> VpnService::applyTunnelSettings(std::optional<NodeRecord> overrideNode)
{
    QPointer self(this);
    auto settings = co_await m_settingsLock.lock();
    if (!self)
        co_return;
    const bool wasUp = m_tunnelUp;
    if (wasUp)
        toolkit::spawn(stopVpn(false)); // queues on the call lock ahead of the push
    // Takes and releases the call lock on its own, so the restart below can obtain it.
    co_await pushTunnelSettings(std::move(overrideNode));
    if (!self)
        co_return;
    if (wasUp)
        co_await startVpnWithReply(true);
}

void registerVpnService(std::shared_ptr<VpnService> vpn)
{
    auto &locator = toolkit::ServiceLocator::instance();
    // Both entries share ownership of one object. The pointer is copied here and moved only in the
    // second registration, which is its last use.
    locator.registerSingleton<TunnelControl>(std::shared_ptr<TunnelControl>(vpn));
    locator.registerSingleton<VpnService>(std::move(vpn));
}

} // namespace corvalen::app

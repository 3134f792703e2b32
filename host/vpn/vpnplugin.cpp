/*
 * Answers the method calls of one channel through one of two back ends: the in-process VPNManager
 * when the app has a packet tunnel, otherwise a helper reached with withHelper(). Calls with
 * arguments mostly store them in fields kept across calls and work on a snapshot of those. For
 * work that waits on a back end, the channel result is wrapped in a PendingReply, for which the
 * back end's completion and a timer compete. Version and property queries are answered at once by
 * the VPNManager in both modes. One lock guards the stored fields and the state flags.
 */
#include "host/vpn/vpnplugin.h"

#include "host/helper/crvhelperprotocol.h"
#include "host/helper/helperlink.h"
#include "host/helper/mainqueue.h"
#include "host/vpn/corelibrary.h"
#include "host/vpn/pendingreply.h"
#include "host/vpn/vpnmanager.h"
#include "platform/bundle/appbundle.h"
#include "platform/tunnel/tunnelpreferences.h"

#include <dlfcn.h>

namespace corvalen::host {

using toolkit::MethodCall;
using toolkit::MethodResponse;
using toolkit::MethodResultPtr;

namespace {

const QString kChannel = QStringLiteral("com.corvalen.app/vpn");

// The call's arguments as a map of optional texts; nothing when they are missing or any
// value is of another kind (then every key reads as absent).
std::optional<QVariantMap> textMap(const QVariant &arguments)
{
    // The type must be exactly QVariantMap. One value of another kind spoils the whole map: with
    // ip as text and port as a number, ip reads as absent too. A null entry is allowed and makes
    // only its own key absent.
    if (arguments.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &value = it.value();
        if (value.isValid() && value.metaType().id() != QMetaType::QString)
            return std::nullopt;
    }
    return map;
}

std::optional<QString> textOf(const std::optional<QVariantMap> &map, const char *key)
{
    if (!map)
        return std::nullopt;
    // A missing key and a null value both give nothing, but an empty text is a real value, so the
    // checks for required fields let it through.
    const QVariant value = map->value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

MethodResponse success(const std::optional<QString> &text)
{
    return text ? MethodResponse::success(*text) : MethodResponse::success();
}

} // namespace

VPNPluginConfig VPNPluginConfig::fromBundle()
{
    const platform::AppBundle &bundle = platform::AppBundle::instance();
    VPNPluginConfig config;
    config.hasPacketTunnel = bundle.hasPacketTunnel();
    config.xpcService = CRVXPC::fromBundle();
    // The helper setup must be read before the library path, which comes from it and is passed
    // along in the helper calls below.
    config.helper = HelperSetup::fromSettings();
    // The root side loads only its own installed copy; the host loads the bundle's.
    config.dylib = config.helper.corePath();
    config.vpn = std::make_shared<VPNManager>(
        platform::systemTunnelPreferences(),
        std::make_shared<CoreLibrary>(bundle.coreLibraryPath()), bundle.bundleIdentifier());
    return config;
}

VPNPlugin *VPNPlugin::shared()
{
    // The pointer is allocated once, even if two threads make the first call together, and never
    // deleted, so no static destructor takes the plugin down at exit while a callback may still
    // reach it.
    static const std::shared_ptr<VPNPlugin> *const instance =
        new std::shared_ptr<VPNPlugin>(create(VPNPluginConfig::fromBundle()));
    return instance->get();
}

// Each call opens a new channel on this registrar's messenger, but all of them lead to the one
// shared plugin, so fields stored through one channel are seen through the others.
void VPNPlugin::registerWithRegistrar(toolkit::PluginRegistrar *registrar)
{
    // The shared instance outlives every registrar: the registrar must not own it.
    registrar->addMethodCallDelegate(
        std::shared_ptr<toolkit::MethodCallDelegate>(shared(),
                                                     [](toolkit::MethodCallDelegate *) {}),
        std::make_unique<toolkit::MethodChannel>(registrar->messenger(), kChannel));
}

std::shared_ptr<VPNPlugin> VPNPlugin::create(VPNPluginConfig config)
{
    auto plugin = std::shared_ptr<VPNPlugin>(new VPNPlugin(std::move(config)));
    // During the constructor no shared_ptr owns the object yet, and a weak_from_this() taken there
    // would be empty; the events are therefore set only once ownership exists.
    plugin->m_link->setEvents(plugin->helperEvents());
    return plugin;
}

// m_link is built from m_config, so m_config must be declared before it in the class.
VPNPlugin::VPNPlugin(VPNPluginConfig config)
    : m_config(std::move(config))
    , m_link(HelperLink::create(m_config.helper, m_config.timings.handshake))
{}

VPNPlugin::~VPNPlugin() = default;

bool VPNPlugin::vpnOn() const
{
    std::lock_guard guard(m_lock);
    return m_vpnOn;
}

int VPNPlugin::hasUpdate() const
{
    std::lock_guard guard(m_lock);
    return m_hasUpdate;
}

bool VPNPlugin::hasHelperProxy() const
{
    return m_link->current() != nullptr;
}

void VPNPlugin::handleMethodCall(const MethodCall &call, MethodResultPtr result)
{
    const QString &m = call.method;
    if (m == QLatin1String("print"))
        print(call, result);
    else if (m == QLatin1String("access"))
        access(result);
    else if (m == QLatin1String("init"))
        init(call, result);
    else if (m == QLatin1String("get_tunnel_version"))
        getTunnelVersion(result);
    else if (m == QLatin1String("get_status"))
        getStatus(result);
    else if (m == QLatin1String("on"))
        on(call, result);
    else if (m == QLatin1String("off"))
        off(result);
    else if (m == QLatin1String("tunnel_property"))
        tunnelProperty(call, result);
    else if (m == QLatin1String("set_hive"))
        setHive(call, result);
    else if (m == QLatin1String("set_token"))
        setToken(call, result);
    else if (m == QLatin1String("set_force_routing"))
        setForceRouting(call, result);
    else if (m == QLatin1String("set_rules"))
        setRules(call, result);
    else
        result->notImplemented();
}

void VPNPlugin::store(const MethodCall &call,
                      std::initializer_list<std::pair<const char *, Field>> keys)
{
    // Every listed key is overwritten, even when absent: a set_hive call without dnsProtocol
    // erases the one stored earlier. Arguments that textMap() rejects clear all the listed fields,
    // while fields outside the list keep their values.
    const auto map = textMap(call.arguments);
    std::lock_guard guard(m_lock);
    for (const auto &[key, field] : keys)
        m_fields[field] = textOf(map, key);
}

VPNPlugin::Fields VPNPlugin::fields() const
{
    std::lock_guard guard(m_lock);
    return m_fields;
}

VPNPlugin::Pending VPNPlugin::pending(const MethodResultPtr &result) const
{
    return std::make_shared<PendingReply>(result);
}

void VPNPlugin::answerAfter(const Pending &reply, std::chrono::milliseconds timeout,
                            MethodResponse response) const
{
    // The timer holds its own share of the reply and is not cancelled. When the back end has
    // answered first, answer() returns false here and nothing more is sent.
    runOnMainQueue(timeout, [reply, response]() { reply->answer(response); });
}

void VPNPlugin::print(const MethodCall &call, const MethodResultPtr &result)
{
    writeHostLine(textOf(textMap(call.arguments), "message").value_or(QString()));
    result->success();
}

void VPNPlugin::access(const MethodResultPtr &result)
{
    const Pending reply = pending(result);
    if (m_config.hasPacketTunnel) {
        m_config.vpn->access(
            [reply](std::optional<QString>) { reply->answer(MethodResponse::success()); });
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply](const Proxy &helper) {
        bool check = false;
        {
            std::lock_guard guard(m_lock);
            // Test and reset happen under one hold of the lock, so of two access calls at the same
            // time only one starts the version check. The lock is released before the check
            // begins.
            if (m_hasUpdate == 2) {
                m_hasUpdate = 0;
                check = true;
            }
        }
        if (check) {
            std::weak_ptr<VPNPlugin> weak = weak_from_this();
            checkHelperVersion(
                helper, m_config.xpcService, m_config.helper,
                [weak](int outcome) {
                    if (auto self = weak.lock())
                        self->applyHelperUpdateResult(outcome);
                },
                m_config.timings.versionCheck);
        }
        helper->access(m_config.dylib, [reply](bool ok, const QString &code,
                                               const QString &symbol) {
            if (ok) {
                reply->answer(MethodResponse::success());
                return;
            }
            // The loader's own pending error, when this process has one, says more.
            const char *loaderError = ::dlerror();
            // For a symbol named start and no loader error, the message reads: Failed to lookup
            // 'start'.
            reply->answer(MethodResponse::error(code, loaderError
                                                          ? QString::fromLocal8Bit(loaderError)
                                                          : QStringLiteral("Failed to lookup '") +
                                                                symbol + QLatin1Char('\'')));
        });
        // The time counts from the moment the helper is at hand, not from the channel call. The
        // timeout answers with success, so an error the helper reports later is dropped.
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::init(const MethodCall &call, const MethodResultPtr &result)
{
    store(call, {{"app", deviceApp},
                 {"device_name", deviceName},
                 {"device_brand", deviceBrand},
                 {"device_model", deviceModel},
                 {"device_os_version", deviceOsVersion}});
    const Fields f = fields();
    const auto text = [&f](Field field) { return f[field].value_or(QString()); };
    // Done in both modes, before they part, because the version and property calls use this
    // manager's core even when the helper runs the tunnel. Absent values are passed as empty
    // texts.
    m_config.vpn->tunnelInit(text(deviceApp), text(deviceName), text(deviceBrand),
                             text(deviceModel), text(deviceOsVersion));
    if (m_config.hasPacketTunnel) {
        result->success();
        return;
    }
    const Pending reply = pending(result);
    withHelper(result, [this, reply, f](const Proxy &helper) {
        const auto text = [&f](Field field) { return f[field].value_or(QString()); };
        helper->tunnelInit(m_config.dylib, text(deviceApp), text(deviceName), text(deviceBrand),
                           text(deviceModel), text(deviceOsVersion),
                           [reply]() { reply->answer(MethodResponse::success()); });
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::getTunnelVersion(const MethodResultPtr &result)
{
    result->respond(success(m_config.vpn->getTunnelVersion()));
}

void VPNPlugin::getStatus(const MethodResultPtr &result)
{
    // Without a packet tunnel this call has no source for a status. With one, a timeout gives the
    // same answer as a tunnel that is not connected.
    if (!m_config.hasPacketTunnel) {
        result->notImplemented();
        return;
    }
    const Pending reply = pending(result);
    m_config.vpn->status(
        [reply](bool connected) { reply->answer(MethodResponse::success(connected)); });
    answerAfter(reply, m_config.timings.status, MethodResponse::success(false));
}

void VPNPlugin::on(const MethodCall &call, const MethodResultPtr &result)
{
    store(call, {{"tlsMode", tlsMode}, {"dnsMode", dnsMode}});
    // Any non-empty text turns the flag on, even "0" or "false"; an absent or empty one leaves it
    // off.
    const bool proxyFlag =
        !textOf(textMap(call.arguments), "useProxy").value_or(QString()).isEmpty();
    {
        std::lock_guard guard(m_lock);
        m_useProxy = proxyFlag;
    }
    const Fields f = fields();
    const Pending reply = pending(result);
    if (m_config.hasPacketTunnel) {
        // The mode is passed as it came: a null lets the manager keep its stored one, while the
        // helper path below sends "0" instead. dnsMode is used only on the helper path.
        m_config.vpn->start(f[tlsMode], [reply](std::optional<QString>) {
            reply->answer(MethodResponse::success());
        });
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply, f, proxyFlag](const Proxy &helper) {
        std::weak_ptr<VPNPlugin> weak = weak_from_this();
        helper->iosOn(m_config.dylib, f[tlsMode].value_or(QStringLiteral("0")),
                      f[dnsMode].value_or(QString()), proxyFlag, [reply, weak]() {
                          // Only the answer that wins may record that the tunnel is on.
                          reply->answer(MethodResponse::success(), [weak]() {
                              // The effect runs before the reply goes out, so whoever receives
                              // this answer can already see vpnOn() true. If the timeout answered
                              // first, the effect is skipped and the flag stays as it was. The
                              // plugin may be gone by now, hence the weak pointer.
                              if (auto self = weak.lock()) {
                                  std::lock_guard guard(self->m_lock);
                                  self->m_vpnOn = true;
                              }
                          });
                      });
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::off(const MethodResultPtr &result)
{
    {
        // Cleared before the back end is asked, so vpnOn() can read false while the tunnel is
        // still being stopped.
        std::lock_guard guard(m_lock);
        m_vpnOn = false;
    }
    const Pending reply = pending(result);
    if (m_config.hasPacketTunnel) {
        m_config.vpn->stop(
            [reply](std::optional<QString>) { reply->answer(MethodResponse::success()); });
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply](const Proxy &helper) {
        helper->iosOff(m_config.dylib, [reply]() { reply->answer(MethodResponse::success()); });
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::tunnelProperty(const MethodCall &call, const MethodResultPtr &result)
{
    // The key is stored like any other argument, and a call without one asks for the empty name.
    // The manager returns its answer directly, so no shared reply or timeout is needed.
    store(call, {{"key", property}});
    result->respond(success(m_config.vpn->tunnelProperty(fields()[property].value_or(QString()))));
}

void VPNPlugin::setHive(const MethodCall &call, const MethodResultPtr &result)
{
    store(call, {{"ip", ip},
                 {"port", port},
                 {"hive", hive},
                 {"dnsProtocol", dnsProtocol},
                 {"uploadSpeedLimit", uploadSpeedLimit},
                 {"downloadSpeedLimit", downloadSpeedLimit},
                 {"ipv6Enable", ipv6Enable}});
    const Fields f = fields();
    // Only these three are required. A call without one of them is answered with success and
    // reaches no back end, though store() has already replaced the fields. The check also permits
    // the plain dereferences in the helper call below.
    if (!f[ip] || !f[port] || !f[hive]) {
        result->success();
        return;
    }
    const Pending reply = pending(result);
    // Taking any arguments lets the same callback serve the manager, which passes an optional
    // error, and the helper, whose completion may have another signature.
    const auto done = [reply](auto &&...) { reply->answer(MethodResponse::success()); };
    if (m_config.hasPacketTunnel) {
        m_config.vpn->setHive(f[ip], f[port], f[hive], f[dnsProtocol], f[uploadSpeedLimit],
                              f[downloadSpeedLimit], f[ipv6Enable], done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply, f, done](const Proxy &helper) {
        // The helper gets its defaults here, and they match the ones VPNManager::start() fills in:
        // "tls", "6400", "0" and "off". On the packet tunnel path the nulls are passed on for the
        // manager to deal with.
        helper->setHive(m_config.dylib, *f[ip], *f[port], *f[hive],
                        f[dnsProtocol].value_or(QStringLiteral("tls")),
                        f[uploadSpeedLimit].value_or(QStringLiteral("6400")),
                        f[downloadSpeedLimit].value_or(QStringLiteral("0")),
                        f[ipv6Enable].value_or(QStringLiteral("off")), done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::setToken(const MethodCall &call, const MethodResultPtr &result)
{
    store(call,
          {{"app", app}, {"uid", uid}, {"token", token}, {"device", device}, {"version", version}});
    const Fields f = fields();
    // Unlike the hive settings, none of these five has a default, so one absent value is enough to
    // keep the whole set from being sent.
    if (!f[app] || !f[uid] || !f[token] || !f[device] || !f[version]) {
        result->success();
        return;
    }
    const Pending reply = pending(result);
    const auto done = [reply](auto &&...) { reply->answer(MethodResponse::success()); };
    if (m_config.hasPacketTunnel) {
        m_config.vpn->setToken(f[app], f[uid], f[token], f[device], f[version], done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply, f, done](const Proxy &helper) {
        helper->setToken(m_config.dylib, *f[app], *f[uid], *f[token], *f[device], *f[version],
                         done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::setForceRouting(const MethodCall &call, const MethodResultPtr &result)
{
    store(call, {{"state", state}});
    const Fields f = fields();
    // An absent state is answered with success and sent nowhere; the helper call below relies on
    // this check when it dereferences the field.
    if (!f[state]) {
        result->success();
        return;
    }
    const Pending reply = pending(result);
    const auto done = [reply](auto &&...) { reply->answer(MethodResponse::success()); };
    if (m_config.hasPacketTunnel) {
        m_config.vpn->setForce(f[state], done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply, f, done](const Proxy &helper) {
        helper->setForce(m_config.dylib, *f[state], done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

void VPNPlugin::setRules(const MethodCall &call, const MethodResultPtr &result)
{
    store(call, {{"rules", rules}});
    const Fields f = fields();
    // Absent rules end the call here, but an empty text passes and is sent on, so it can replace
    // earlier rules.
    if (!f[rules]) {
        result->success();
        return;
    }
    const Pending reply = pending(result);
    const auto done = [reply](auto &&...) { reply->answer(MethodResponse::success()); };
    if (m_config.hasPacketTunnel) {
        // The manager stores the rules even with no tunnel running, so its next start uses them
        // instead of the ".*" fallback.
        m_config.vpn->setRule(f[rules], done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
        return;
    }
    withHelper(result, [this, reply, f, done](const Proxy &helper) {
        helper->setRule(m_config.dylib, *f[rules], done);
        answerAfter(reply, m_config.timings.call, MethodResponse::success());
    });
}

} // namespace corvalen::host

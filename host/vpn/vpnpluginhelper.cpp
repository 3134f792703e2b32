// The helper side of VPNPlugin: connecting, the update's reconnection and state replay,
// and the stop at quit.
#include <atomic>

#include "host/helper/crvhelperprotocol.h"
#include "host/helper/helperlink.h"
#include "host/helper/mainqueue.h"
#include "host/vpn/vpnplugin.h"

namespace corvalen::host {

HelperEvents VPNPlugin::helperEvents()
{
    std::weak_ptr<VPNPlugin> weak = weak_from_this();
    return {
        [weak]() {
            if (auto self = weak.lock())
                self->helperInterrupted();
        },
    };
}

void VPNPlugin::withHelper(const toolkit::MethodResultPtr &result,
                           std::function<void(const Proxy &)> send)
{
    m_link->obtain(std::move(send), [result](const XPCError &error) {
        result->error(QStringLiteral("xpc_connection_error"), error.description());
    });
}

// A new helper process knows nothing: grant access again, then hand it the stored state.
void VPNPlugin::accessThenReplay(const Proxy &remote)
{
    std::weak_ptr<VPNPlugin> weak = weak_from_this();
    std::weak_ptr<CRVHelperProtocol> weakRemote = remote;
    remote->access(m_config.dylib, [weak, weakRemote](bool, const QString &, const QString &) {
        auto self = weak.lock();
        auto proxy = weakRemote.lock();
        if (self && proxy)
            self->replayHelperState(proxy);
    });
}

void VPNPlugin::helperInterrupted()
{
    const Proxy remote = m_link->current();
    if (!remote)
        return;
    accessThenReplay(remote);
}

void VPNPlugin::applyHelperUpdateResult(int result)
{
    {
        std::lock_guard guard(m_lock);
        m_hasUpdate = quint8(result);
    }
    const Proxy old = result == 1 ? m_link->take() : nullptr;
    if (!old)
        return;
    old->exitHelper();
    std::weak_ptr<VPNPlugin> weak = weak_from_this();
    runOnMainQueue(m_config.timings.reconnect, [weak]() {
        if (auto self = weak.lock())
            self->reconnectHelperAfterUpdate(true);
    });
}

void VPNPlugin::reconnectHelperAfterUpdate(bool reconnect)
{
    if (!reconnect) {
        if (const Proxy remote = m_link->current())
            accessThenReplay(remote);
        return;
    }
    // Connecting may install, and so wait for a prompt: never on the main thread.
    m_link->obtain([this](const Proxy &remote) { accessThenReplay(remote); },
                   [](const XPCError &error) {
                       writeHostLine(QStringLiteral("New XPC connection after update error. ") +
                                     error.description());
                   });
}

void VPNPlugin::replayHelperState(const Proxy &proxy)
{
    Fields f;
    bool on = false;
    bool useProxy = false;
    {
        std::lock_guard guard(m_lock);
        f = m_fields;
        on = m_vpnOn;
        useProxy = m_useProxy;
    }
    const QString &dylib = m_config.dylib;
    const auto text = [&f](Field field, const char *fallback = "") {
        return f[field].value_or(QString::fromLatin1(fallback));
    };
    const auto ignore = []() {};
    proxy->tunnelInit(dylib, text(deviceApp), text(deviceName), text(deviceBrand),
                      text(deviceModel), text(deviceOsVersion), ignore);
    if (f[app] && f[uid] && f[token] && f[device] && f[version])
        proxy->setToken(dylib, *f[app], *f[uid], *f[token], *f[device], *f[version], ignore);
    if (f[ip] && f[port] && f[hive])
        proxy->setHive(dylib, *f[ip], *f[port], *f[hive], text(dnsProtocol, "tls"),
                       text(uploadSpeedLimit, "6400"), text(downloadSpeedLimit, "0"),
                       text(ipv6Enable, "off"), ignore);
    proxy->setForce(dylib, text(state, "on"), ignore);
    if (f[rules])
        proxy->setRule(dylib, *f[rules], ignore);
    if (on)
        proxy->iosOn(dylib, text(tlsMode, "0"), text(dnsMode), useProxy, ignore);
}

void VPNPlugin::stopOnQuit(std::shared_ptr<QSemaphore> signal)
{
    {
        std::lock_guard guard(m_lock);
        m_vpnOn = false;
    }
    // No installation at quit: a prompt then would hold the quit past its limit, and a
    // helper that is not installed runs no tunnel.
    const Proxy helper = m_link->obtainNow();
    if (!helper) {
        signal->release();
        return;
    }
    auto released = std::make_shared<std::atomic_flag>();
    const auto release = [released, signal]() {
        if (!released->test_and_set())
            signal->release();
    };
    // The reply releases from the connection's queue: the main thread is blocked by then.
    helper->iosOff(m_config.dylib, release);
    runOnMainQueue(m_config.timings.quitStop, release);
}

} // namespace corvalen::host

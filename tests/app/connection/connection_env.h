#pragma once

// The connection feature's services over the request core's test services: a VPN channel
// answered by a scripted host that plays the tunnel, and a registered VpnService.

#include <memory>

#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "app/connection/state/vpnservice.h"
#include "app/service/countrystate.h"
#include "tests/app/service/api_env.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"

namespace corvalen::testing {

struct TunnelCall {
    QString method;
    QVariantMap arguments;
};

// The host's side of the VPN channel as a tunnel would behave: an accepted "on" brings the
// tunnel up after `statusReadsToUp` status reads, "off" takes it down after
// `statusReadsToDown`. Records every call.
class ScriptedTunnelHost {
public:
    explicit ScriptedTunnelHost(toolkit::BinaryMessenger *messenger)
        : m_channel(messenger, QString::fromLatin1(app::kVpnChannelName))
    {
        m_channel.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                answer(call, std::move(result));
            });
    }

    QStringList methods() const
    {
        QStringList out;
        for (const auto &c : calls)
            out.append(c.method);
        return out;
    }
    // The calls but "get_status" and "print".
    QStringList tunnelMethods() const
    {
        QStringList out;
        for (const auto &c : calls)
            if (c.method != QLatin1String("get_status") && c.method != QLatin1String("print"))
                out.append(c.method);
        return out;
    }
    int count(const QString &method) const { return int(methods().count(method)); }
    const TunnelCall *last(const QString &method) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->method == method)
                return &*it;
        return nullptr;
    }

    std::vector<TunnelCall> calls;
    QStringList failing;
    QVariant onReply;          // what "on" answers (null: nothing)
    int statusReadsToUp = 0;   // status reads after "on" until the tunnel shows up; -1 never
    int statusReadsToDown = 0; // the same after "off"
    QVariant statusReply;      // when valid, what "get_status" answers instead of the state
    bool statusAnswersNothing = false;
    bool up = false;
    // What "tunnel_property" answers for each key (none: nothing).
    QHash<QString, QVariant> tunnelProperties;
    // How long the host takes to answer "on".
    std::chrono::milliseconds answerDelay{0};

private:
    void answer(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
    {
        calls.push_back({call.method, call.arguments.toMap()});
        if (failing.contains(call.method)) {
            result->error(QStringLiteral("BROKEN"), QStringLiteral("the tunnel is broken"));
            return;
        }
        if (call.method == QLatin1String("on")) {
            const bool accepted = onReply.isNull() || onReply.toString() == QLatin1String("0");
            if (accepted && !up)
                m_readsLeft = statusReadsToUp, m_goingUp = true;
            if (answerDelay.count() > 0) {
                QTimer::singleShot(answerDelay, &m_context,
                                   [result, reply = onReply]() { result->success(reply); });
                return;
            }
            result->success(onReply);
            return;
        }
        if (call.method == QLatin1String("off")) {
            m_readsLeft = statusReadsToDown;
            m_goingDown = up;
            result->success();
            return;
        }
        if (call.method == QLatin1String("get_status")) {
            if (m_goingUp && m_readsLeft >= 0 && m_readsLeft-- == 0)
                up = true, m_goingUp = false;
            if (m_goingDown && m_readsLeft >= 0 && m_readsLeft-- == 0)
                up = false, m_goingDown = false;
            if (statusAnswersNothing)
                result->success();
            else
                result->success(statusReply.isValid() ? statusReply : QVariant(up));
            return;
        }
        if (call.method == QLatin1String("tunnel_property")) {
            result->success(tunnelProperties.value(
                call.arguments.toMap().value(QStringLiteral("key")).toString()));
            return;
        }
        result->success();
    }

    QObject m_context;
    toolkit::MethodChannel m_channel;
    int m_readsLeft = 0;
    bool m_goingUp = false;
    bool m_goingDown = false;
};

class ConnectionEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        app::setHelperModeForTesting(false);
        app::splitModeFlags() = {};
        app::countryState().resetForTesting();
        // No test reaches the real IP services: a refused port unless a test serves them.
        for (const char *key : {"ip_info_service", "public_ip_url", "ip_country_url"})
            platform::Settings::instance().setForTesting(key, "http://127.0.0.1:1");
        host = std::make_unique<ScriptedTunnelHost>(&messenger);
        vpn = std::make_shared<app::VpnService>(&messenger);
        vpn->setPollIntervalForTesting(std::chrono::milliseconds(5));
        app::registerVpnService(vpn);
    }

    void TearDown() override
    {
        vpn.reset();
        host.reset();
        app::setHelperModeForTesting(std::nullopt);
        app::splitModeFlags() = {};
        app::countryState().resetForTesting();
        // A country detection still on its way to the refused IP services holds the client;
        // its failure would be logged into the next test's analytics.
        const std::weak_ptr<app::ApiClient> client = m_client;
        ApiEnv::TearDown();
        waitUntil([&]() { return client.expired(); }, std::chrono::seconds(2));
    }

    // Brings the tunnel up as an accepted start would.
    void bringUp()
    {
        host->statusReadsToUp = 0;
        ASSERT_TRUE(runTask(vpn->startVpn()));
        ASSERT_TRUE(vpn->isTunnelUp());
        host->calls.clear();
    }

    toolkit::LocalBinaryMessenger messenger;
    std::unique_ptr<ScriptedTunnelHost> host;
    std::shared_ptr<app::VpnService> vpn;
};

} // namespace corvalen::testing

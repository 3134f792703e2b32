#pragma once

#include <memory>

#include <QStringList>
#include <QVariant>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/homepage.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::testing {

// The host's end of the VPN channel: records every call and answers like a tunnel that
// comes up on "on" and goes down on "off".
class FakeTunnelHost {
public:
    explicit FakeTunnelHost(toolkit::LocalBinaryMessenger &messenger)
        : m_channel(&messenger, QLatin1String(app::kVpnChannelName))
    {
        m_channel.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                calls << call.method;
                if (call.method == QLatin1String("get_status"))
                    result->success(up);
                else if (call.method == QLatin1String("on")) {
                    up = true;
                    result->success(QStringLiteral("0"));
                } else if (call.method == QLatin1String("off")) {
                    up = false;
                    result->success(QVariant());
                } else
                    result->success(QVariant());
            });
    }
    ~FakeTunnelHost() { m_channel.setMethodCallHandler({}); }

    bool up = false;
    QStringList calls;

private:
    toolkit::MethodChannel m_channel;
};

// The services the home page reaches (preferences and the VpnService over the fake host),
// then the app root in its window.
struct HomeEnv {
    toolkit::LocalBinaryMessenger messenger;
    FakeTunnelHost host{messenger};
    std::shared_ptr<app::KeyValueStore> store;
    std::shared_ptr<app::VpnService> vpn;
    std::unique_ptr<AppRootFixture> ui;

    explicit HomeEnv(const QString &appKey = QStringLiteral("corvalen"))
    {
        auto &locator = toolkit::ServiceLocator::instance();
        locator.reset();
        locator.setAllowReassignment(true);
        app::RemoteConfig::shared().resetForTesting();
        app::setHelperModeForTesting(false);
        app::resetKeyValueStoreInstanceForTesting();
        store = app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
            std::make_shared<platform::FakePreferencesStore::Backing>()));
        locator.registerSingleton<app::KeyValueStore>(store);
        vpn = std::make_shared<app::VpnService>(&messenger);
        vpn->setPreferencesForTesting(store);
        app::registerVpnService(vpn);
        ui = std::make_unique<AppRootFixture>(appKey);
    }

    ~HomeEnv()
    {
        ui.reset();
        vpn.reset();
        toolkit::ServiceLocator::instance().reset();
        app::resetKeyValueStoreInstanceForTesting();
        app::setHelperModeForTesting(std::nullopt);
        app::RemoteConfig::shared().resetForTesting();
    }

    app::HomePage *home() const { return qobject_cast<app::HomePage *>(ui->topPage()); }

    // The internet check's verdict, announced the way the check does: with a status read.
    void setInternetState(int state)
    {
        vpn->setInternetState(state);
        setTunnel(host.up);
    }

    // Brings the tunnel to `up` the way a status read does, and lets the page follow.
    void setTunnel(bool tunnelUp)
    {
        host.up = tunnelUp;
        app::VpnService::StatusOptions o;
        o.notify = true;
        runTask(vpn->refreshVpnStatus(o));
        processEvents();
        processEvents();
    }
};

} // namespace corvalen::testing

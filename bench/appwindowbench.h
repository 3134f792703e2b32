/*
 * Builds the services first and the root last, because the root is to find them registered and
 * startup already complete. The VPN service and the channel that answers it share one local
 * messenger, so a call from the service ends in the handler set in the constructor. Registration
 * goes through the process-wide service locator, which the destructor resets, so two of these must
 * not be alive at once.
 */
#pragma once

// The app's own root in a window of the app's size, over a tunnel host that answers "down",
// with in-memory preferences: what the screen benchmarks measure against.
#include <memory>

#include <QWidget>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/shell/approot.h"
#include "app/shell/routes.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::bench {

struct AppWindowBench {
    AppWindowBench()
    {
        host.setMethodCallHandler(
            [](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                // Other calls succeed with an empty value, so that no caller is left waiting for
                // an answer.
                result->success(call.method == QLatin1String("get_status") ? QVariant(false)
                                                                           : QVariant());
            });
        auto &locator = toolkit::ServiceLocator::instance();
        locator.setAllowReassignment(true);
        locator.registerSingleton<app::KeyValueStore>(store);
        vpn->setPreferencesForTesting(store);
        locator.registerSingleton<app::VpnService>(vpn);
        app::setAppKey(QStringLiteral("corvalen"));
        app::startupDone().complete();

        window.resize(app::kWindowWidth, app::kWindowHeight);
        root = new app::AppRoot({}, &window);
        root->resize(window.size());
        window.show();
    }
    ~AppWindowBench()
    {
        // Deleted by hand so that the root goes while the services are still registered. Left to
        // its parent window, it would outlive the reset below.
        delete root;
        toolkit::ServiceLocator::instance().reset();
    }
    AppWindowBench(const AppWindowBench &) = delete;
    AppWindowBench &operator=(const AppWindowBench &) = delete;

    // Must stay the first member: the channel and the VPN service take its address when they are
    // constructed, and members are destroyed in reverse order.
    toolkit::LocalBinaryMessenger messenger;
    toolkit::MethodChannel host{&messenger, QLatin1String(app::kVpnChannelName)};
    std::shared_ptr<app::KeyValueStore> store =
        app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
            std::make_shared<platform::FakePreferencesStore::Backing>()));
    std::shared_ptr<app::VpnService> vpn = std::make_shared<app::VpnService>(&messenger);
    QWidget window;
    app::AppRoot *root = nullptr;
};

} // namespace corvalen::bench

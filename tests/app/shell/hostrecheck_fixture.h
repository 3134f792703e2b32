#pragma once

// The app as far as a host re-check needs it: registered services over fakes, a window
// with the app root, the host's connectivity and VPN channels answered in process, and
// the re-check's waits shortened.

#include <memory>

#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/registry.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/loadingpopup.h"
#include "platform/plugins/connectivityplugin.h"
#include "platform/plugins/fakeconnectivitysource.h"
#include "platform/settings/settings.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::testing {

// Base64 of the bytes 0x00..0x1f.
inline const QString kRecheckStorageKey =
    QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

class HostRecheckFixture : public ::testing::Test {
protected:
    // Second brand tests pass "ruvo".
    void setUpApp(const QString &appKey = QStringLiteral("corvalen"))
    {
        QStandardPaths::setTestModeEnabled(true);
        m_install = std::make_unique<AppInstallation>();
        auto &settings = platform::Settings::instance();
        settings.setForTesting("storage_key", kRecheckStorageKey.toStdString());
        settings.setForTesting("api_hosts", nlohmann::ordered_json::array());
        settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
        settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
        m_vpn = std::make_unique<FakeVpnHost>(&m_install->messenger);
        m_connectivityChannel = std::make_unique<toolkit::MethodChannel>(
            &m_install->messenger, QLatin1String(platform::ConnectivityPlugin::kChannelName));
        m_connectivity = std::make_shared<platform::FakeConnectivitySource>();
        m_connectivityPlugin = std::make_unique<platform::ConnectivityPlugin>(m_connectivity);
        m_connectivityChannel->setMethodCallHandler(
            [plugin = m_connectivityPlugin.get()](const toolkit::MethodCall &call,
                                                  toolkit::MethodResultPtr result) {
                plugin->handleMethodCall(call, std::move(result));
            });
        ASSERT_TRUE(runTask(app::registerServices()));
        runTask(app::storePrivacyAgreement());
        m_root = std::make_unique<AppRootFixture>(appKey);

        auto &t = app::hostRecheckTimings();
        t = {};
        t.internetChecks = 3;
        t.internetCheckPause = std::chrono::milliseconds(20);
        t.connectivityTimeout = std::chrono::milliseconds(2000);
        t.retryPeriod = std::chrono::milliseconds(300);
        t.contextPoll = std::chrono::milliseconds(20);
        t.privacyDelay = std::chrono::milliseconds(50);
        t.reloadLimit = std::chrono::milliseconds(5000);
    }

    void TearDown() override
    {
        // Let the last dialogs and tasks settle before the app goes.
        processEvents();
        // The process-wide host search outlives the app root: probes and reports a search of
        // this test left in flight end here, not as failures in a later test's analytics.
        toolkit::cancelPendingWork();
        runTask(toolkit::whenNoPendingWork(std::chrono::seconds(5)));
        toolkit::resetPendingWorkForTesting();
        m_root.reset();
        app::detail::resetHostRecheckForTesting();
        app::hostRecheckTimings() = {};
        m_connectivityChannel.reset();
        m_vpn.reset();
        m_install.reset();
    }

    toolkit::Navigator *nav() const { return m_root->root->rootNavigator(); }

    template <typename T> T *topDialog() const
    {
        auto *route = nav()->currentRoute();
        return route ? qobject_cast<T *>(route->page()) : nullptr;
    }

    // The open alert dialog that is not the busy popup.
    app::AlertDialogBox *shownAlert() const
    {
        auto *box = topDialog<app::AlertDialogBox>();
        return box && !qobject_cast<app::LoadingPopupView *>(box) ? box : nullptr;
    }

    bool loadingPopupShown() const { return topDialog<app::LoadingPopupView>() != nullptr; }

    std::shared_ptr<app::KeyValueStore> prefs() const
    {
        return toolkit::ServiceLocator::instance().get<app::KeyValueStore>();
    }

    std::unique_ptr<AppInstallation> m_install;
    std::unique_ptr<FakeVpnHost> m_vpn;
    std::shared_ptr<platform::FakeConnectivitySource> m_connectivity;
    std::unique_ptr<platform::ConnectivityPlugin> m_connectivityPlugin;
    std::unique_ptr<toolkit::MethodChannel> m_connectivityChannel;
    std::unique_ptr<AppRootFixture> m_root;
};

} // namespace corvalen::testing

#pragma once

// An app root over the request core's test services, with the host's URL launcher answered
// in process by the plugin over a recording source, and the demo service as the API host.

#include <memory>

#include <QPointer>

#include "app/shell/homepage.h"
#include "app/shell/registry.h"
#include "app/shell/routepages.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/navigator.h"
#include "tools/demo-service/demoservice.h"

namespace corvalen::testing {

class LauncherFixture : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
        m_plugin = std::make_unique<platform::UrlLauncherPlugin>(m_launcher);
        m_launcherChannel.setMethodCallHandler(
            [plugin = m_plugin.get()](const toolkit::MethodCall &call,
                                      toolkit::MethodResultPtr result) {
                plugin->handleMethodCall(call, std::move(result));
            });
        app::setAppMessenger(&m_messenger);
    }

    void TearDown() override
    {
        processEvents();
        m_app.reset();
        // Requests a page started (the store's plans, the configuration) outlive the root;
        // left running, they would fail against the closed demo service during a later test
        // and report to its analytics.
        toolkit::cancelPendingWork();
        runTask(toolkit::whenNoPendingWork(std::chrono::seconds(5)));
        toolkit::resetPendingWorkForTesting();
        app::setAppMessenger(nullptr);
        m_launcherChannel.setMethodCallHandler({});
        ApiEnv::TearDown();
    }

    // The app root; tests that store a user first create it after that.
    AppRootFixture &app()
    {
        if (!m_app)
            m_app = std::make_unique<AppRootFixture>(m_appKey);
        return *m_app;
    }

    // The shell's routes by name, bottom first.
    QStringList shellStack()
    {
        QStringList out;
        if (auto *shell = app().router().shellNavigator())
            for (auto *r : shell->routes()) {
                if (auto *page = qobject_cast<app::RoutePage *>(r->page()))
                    out << page->routeName();
                else if (qobject_cast<app::HomePage *>(r->page()))
                    out << QStringLiteral("home");
                else
                    out << r->page()->objectName();
            }
        return out;
    }

    // The page of the root navigator's top route when it is a T (a dialog), else null.
    template <typename T> T *rootTop()
    {
        auto *route = app().root->rootNavigator()->currentRoute();
        return route ? qobject_cast<T *>(route->page()) : nullptr;
    }

    QStringList launched() const
    {
        QStringList out;
        for (const QUrl &url : m_launcher->launched)
            out << url.toString();
        return out;
    }

    demo::DemoService m_demo;
    toolkit::LocalBinaryMessenger m_messenger;
    toolkit::MethodChannel m_launcherChannel{
        &m_messenger, QLatin1String(platform::UrlLauncherPlugin::kChannelName)};
    std::shared_ptr<platform::FakeUrlLauncherSource> m_launcher =
        std::make_shared<platform::FakeUrlLauncherSource>();
    std::unique_ptr<platform::UrlLauncherPlugin> m_plugin;
    std::unique_ptr<AppRootFixture> m_app;
    QString m_appKey = QStringLiteral("corvalen"); // the brand app() builds
};

} // namespace corvalen::testing

/*
 * Gives content tests a whole app root that talks to a demo service the fixture owns. SetUp starts
 * the service on a temporary folder, points the request core at it and answers the launcher
 * channel through a plugin over a fake source. A test then writes records and pictures into that
 * folder and calls app(), which builds the root on first use. TearDown destroys the app before it
 * resets the globals, the channel handler and the service.
 */
#pragma once

// An app root over the request core's test services, the demo service as the API host
// serving web contents from a folder the test fills, and the host's URL launcher answered
// in process over a recording source.

#include <memory>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "app/content/topsites.h"
#include "app/shell/registry.h"
#include "app/shell/routes.h"
#include "app/ui/pagetour.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/files.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/navigator.h"
#include "tools/demo-service/demoservice.h"

namespace corvalen::testing {

inline void saveContentScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class ContentFixture : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        m_demo = std::make_unique<demo::DemoService>(
            QStringList{QStringLiteral("--web-contents"), m_folder.path()});
        // Port 0 lets the system pick a free port, so the base URL can be read only after listen;
        // a result of 0 counts as failure.
        ASSERT_NE(m_demo->listen(0), 0);
        useHost(m_demo->baseUrl());
        m_plugin = std::make_unique<platform::UrlLauncherPlugin>(m_launcher);
        // The handler keeps a raw pointer to the plugin, so TearDown clears it while m_plugin is
        // still alive.
        m_launcherChannel.setMethodCallHandler(
            [plugin = m_plugin.get()](const toolkit::MethodCall &call,
                                      toolkit::MethodResultPtr result) {
                plugin->handleMethodCall(call, std::move(result));
            });
        app::setAppMessenger(&m_messenger);
        app::resetToursForTesting();
        app::topSitesByLanguage().clear();
    }

    void TearDown() override
    {
        processEvents();
        m_app.reset();
        app::resetToursForTesting();
        app::topSitesByLanguage().clear();
        app::setTopSitesTickForTesting(std::nullopt);
        // The global messenger points at a member of this fixture and would dangle once the test
        // object is gone.
        app::setAppMessenger(nullptr);
        m_launcherChannel.setMethodCallHandler({});
        m_demo.reset();
        ApiEnv::TearDown();
    }

    // Reads m_appKey on the first call only; a test that wants another key must set it before
    // then.
    AppRootFixture &app()
    {
        if (!m_app)
            m_app = std::make_unique<AppRootFixture>(m_appKey);
        return *m_app;
    }

    // The records the demo answers for `type` in `language`.
    void serve(const char *type, const char *language, const Json &records)
    {
        // Type "a" and language "en" give "a.en.json". A failed assertion leaves this helper but
        // not the calling test.
        ASSERT_TRUE(putFile(m_folder.path() + QLatin1Char('/') + QLatin1String(type) +
                                QLatin1Char('.') + QLatin1String(language) +
                                QStringLiteral(".json"),
                            QByteArray::fromStdString(records.dump())));
    }

    // A picture under the demo's content proxy; the path a record names it by.
    QString servePicture(const QString &name, QColor color, QSize size = {420, 720})
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        // The name may hold folders: "x/y.png" is stored as pictures/x/y.png and returned as
        // "/x/y.png".
        const QString path = m_folder.path() + QStringLiteral("/pictures/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        image.save(path);
        return QLatin1Char('/') + name;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<demo::DemoService> m_demo;
    toolkit::LocalBinaryMessenger m_messenger;
    // Takes the address of m_messenger, which must therefore stay declared above it.
    toolkit::MethodChannel m_launcherChannel{
        &m_messenger, QLatin1String(platform::UrlLauncherPlugin::kChannelName)};
    std::shared_ptr<platform::FakeUrlLauncherSource> m_launcher =
        std::make_shared<platform::FakeUrlLauncherSource>();
    std::unique_ptr<platform::UrlLauncherPlugin> m_plugin;
    std::unique_ptr<AppRootFixture> m_app;
    QString m_appKey = QStringLiteral("corvalen");
};

} // namespace corvalen::testing

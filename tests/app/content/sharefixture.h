#pragma once
// The share page in the app against the demo service: a signed-in user whose uid the test
// picks, the share sheet answered by its recording stand-in, a temporary HOME (Downloads)
// and runtime folder, analytics recorded.
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/content/sharepage.h"
#include "app/content/sharesheet.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/storemodel.h"
#include "app/shell/registry.h"
#include "app/shell/routes.h"
#include "app/ui/gotoroute.h"
#include "platform/plugins/sharesheetplugin.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/channel/methodchannel.h"

namespace corvalen::testing {

class ShareFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_runtime.isValid());
        // Kept so that TearDown() can give the process its real folders back.
        m_oldHome = qgetenv("HOME");
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // The XDG rules ask for a runtime folder that its owner alone can use.
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral("Downloads")));
        AccountFixture::SetUp();
        m_plugin = std::make_unique<platform::ShareSheetPlugin>(
            m_home.filePath(QStringLiteral("share-record.jsonl")));
        // The handler holds a bare pointer to the plugin that m_plugin owns, so it has to be taken
        // off the channel before the plugin goes; TearDown() does that.
        m_channel.setMethodCallHandler([plugin = m_plugin.get()](const toolkit::MethodCall &call,
                                                                 toolkit::MethodResultPtr result) {
            plugin->handleMethodCall(call, std::move(result));
        });
        app::setAppMessenger(&messenger);
    }

    // The app goes down first, while its messenger and the temporary folders are still there.
    void TearDown() override
    {
        AccountFixture::TearDown();
        app::setAppMessenger(nullptr);
        m_channel.setMethodCallHandler({});
        qputenv("HOME", m_oldHome);
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // Wraps `config` under the "config" key that applyRemoteConfig() is given here. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void applyConfig(const Json &config)
    {
        ASSERT_TRUE(
            runTask(app::applyRemoteConfig(Json{{"config", config}}, QStringLiteral("en"))));
        processEvents();
    }

    // The app with a user of `uid` signed in and `config` applied, the share page on top.
    // `beforeOpen` runs once the app root stands.
    app::SharePage *openShare(const char *uid, const Json &config,
                              const QString &appKey = QStringLiteral("corvalen"),
                              const std::function<void()> &beforeOpen = {})
    {
        // Stored before the app opens, so that it starts with the user signed in.
        storeDemoUser(demo::kDemoUserToken, uid);
        users = openApp(appKey);
        applyConfig(config);
        if (beforeOpen)
            beforeOpen();
        // The config is already in force by now, so the page is built from it and not from the
        // defaults.
        app::goToRoute(app::navigatorKey().currentContext(), QStringLiteral("share"));
        app::SharePage *page = nullptr;
        // The wait's result is not checked: on a timeout the page is null, and the caller has to
        // test for that.
        waitUntil(
            [&]() { return (page = qobject_cast<app::SharePage *>(ui->topPage())) != nullptr; });
        processEvents();
        return page;
    }

    // Valid only after openShare() has set up the app.
    app::StoreModel *store() const { return ui->root->models()->lookup<app::StoreModel>(); }

    // Other plan requests use the same path, so they are told apart by the "method" in their body.
    int pointPlanRequests()
    {
        int n = 0;
        for (const QJsonObject &r : accounts().requestsTo(QStringLiteral("/api/v3/plan/get")))
            if (r.value(QStringLiteral("method")).toString() == QLatin1String("point"))
                ++n;
        return n;
    }

    // The top route of the root navigator, as T.
    template <typename T> T *rootTop() const
    {
        // Null when there is no route, or when its page is not a T.
        auto *route = app::navigatorKey().navigator()->currentRoute();
        return route ? qobject_cast<T *>(route->page()) : nullptr;
    }

    // The parameters of the events called `name`, in the order they were recorded.
    std::vector<QVariantMap> events(const char *name) const
    {
        std::vector<QVariantMap> out;
        for (const auto &e : m_analytics->events)
            if (e.name == QLatin1String(name))
                out.push_back(e.parameters);
        return out;
    }

    // The stand-in's records, oldest first.
    QList<QJsonObject> shareRecords() const
    {
        QFile file(m_plugin->recordFile());
        QList<QJsonObject> out;
        // No file simply means no records yet. It is read anew at each call, one JSON object to a
        // line, and the empty piece after the last line break is skipped.
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    QString downloads(const QString &name) const
    {
        return m_home.filePath(QStringLiteral("Downloads/") + name);
    }
    QString runtimePath() const { return m_runtime.path(); }
    QString homePath() const { return m_home.path(); }

    void saveShot(QWidget *widget, const QString &name)
    {
        const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
        QDir().mkpath(dir);
        // Lets pending layout and painting finish before the grab.
        processEvents();
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Null until openShare() has opened the app.
    app::UserModel *users = nullptr;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QByteArray m_oldHome;
    QByteArray m_oldRuntime;
    toolkit::MethodChannel m_channel{&messenger,
                                     QLatin1String(platform::ShareSheetPlugin::kChannelName)};
    std::unique_ptr<platform::ShareSheetPlugin> m_plugin;
};

} // namespace corvalen::testing

#pragma once
// The store as a user meets it: the app root over a demo service whose configuration a
// test writes (read by the service at every request), the demo user signed in, the page
// opened by its location. Tours and ads stay out of the way.
#include <memory>

#include <QDir>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include "app/content/state/contenthooks.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/storemodel.h"
#include "app/plans/storepage.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/router.h"

namespace corvalen::testing {

inline QCoro::Task<void> storeFixtureNoTours(QString, std::optional<std::chrono::milliseconds>)
{
    co_return;
}

inline QCoro::Task<bool> storeFixtureNoAds(QString, std::optional<std::chrono::milliseconds>)
{
    co_return false;
}

// A grab kept under test-artefacts/plans for a person to look at.
inline void keepStoreGrab(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

class StoreFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_configFile = m_dir.filePath(QStringLiteral("config.json"));
        setShopConfig({});
        m_shop = std::make_unique<demo::DemoService>(
            QStringList{QStringLiteral("--config"), m_configFile});
        auto pays = m_payBodies;
        m_shop->http().afterRequest(
            [pays](QHttpServerResponse &&response, const QHttpServerRequest &request) {
                if (request.url().path() == QLatin1String("/api/v3/pay"))
                    pays->append(nlohmann::ordered_json::parse(request.body().toStdString(),
                                                               nullptr, false));
                return std::move(response);
            });
        ASSERT_NE(m_shop->listen(0), 0);
        useHost(m_shop->baseUrl());
        app::setContentLoaders({.loadAds = &storeFixtureNoAds, .loadTours = &storeFixtureNoTours});
    }

    void TearDown() override
    {
        ui.reset();
        app::setContentLoaders({});
        m_shop.reset();
        AccountFixture::TearDown();
    }

    // Values the service's configuration gets on top of its own.
    void setShopConfig(const QJsonObject &values)
    {
        QSaveFile file(m_configFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
        ASSERT_TRUE(file.commit());
    }

    demo::DemoAccounts &shop() { return demo::DemoAccounts::of(*m_shop); }
    QList<QJsonObject> couponRequests()
    {
        return shop().requestsTo(QStringLiteral("/api/v3/coupons/validate"));
    }

    // The app with the demo user signed in (or nobody), at the store's `location`, once
    // the page has its plans and the configuration refresh has run.
    app::StorePage *openStore(const QString &location,
                              const QString &brand = QStringLiteral("corvalen"),
                              bool signedIn = true)
    {
        if (signedIn)
            storeDemoUser(demo::kDemoUserToken);
        openApp(brand);
        return goToStore(location);
    }

    app::StorePage *goToStore(const QString &location)
    {
        ui->router().go(location);
        app::StorePage *page = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<app::StorePage *>(ui->topPage())) != nullptr; }));
        if (!page)
            return nullptr;
        app::StoreModel *store = storeModel();
        EXPECT_TRUE(
            waitUntil([&]() { return !store->loadingPlans() && !store->vipPlans().isEmpty(); }));
        // The page's configuration refresh has applied the service's values.
        EXPECT_TRUE(waitUntil(
            []() { return app::RemoteConfig::shared().contains(QStringLiteral("api_version")); }));
        processEvents();
        processEvents();
        return page;
    }

    app::StoreModel *storeModel() const { return ui->root->models()->lookup<app::StoreModel>(); }

    // The plans of the service fetched now, then replaced by `regular` and `vip`: the page's
    // own load, not due within its maximum age, keeps them.
    void usePlans(QList<app::PlanPrice> regular, QList<app::PlanPrice> vip)
    {
        app::StoreModel *store = storeModel();
        QString kind = QStringLiteral("buy");
        QString token = QString::fromLatin1(demo::kDemoUserToken);
        runTask(store->loadPlans(kind, token));
        store->setPlans(std::move(regular), std::move(vip), {});
    }

    app::AlertDialogBox *topDialog() const
    {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route ? qobject_cast<app::AlertDialogBox *>(route->page()) : nullptr;
    }

    // The dialog on top once one with `title` shows; nullptr when none came.
    app::AlertDialogBox *waitForDialog(const QString &title)
    {
        app::AlertDialogBox *box = nullptr;
        waitUntil([&]() {
            box = topDialog();
            return box && box->options().title == title;
        });
        return box && box->options().title == title ? box : nullptr;
    }

    // The bodies of the pay requests the service received, whoever answered them.
    const QList<nlohmann::ordered_json> &payBodies() const { return *m_payBodies; }

    QTemporaryDir m_dir;
    QString m_configFile;
    std::shared_ptr<QList<nlohmann::ordered_json>> m_payBodies =
        std::make_shared<QList<nlohmann::ordered_json>>();
    std::unique_ptr<demo::DemoService> m_shop;
};

// A plan as the catalogue would give it.
inline app::PlanPrice storePlan(const char *id, const char *type, qint64 cents, int link,
                                bool recommended = false, int days = 30)
{
    app::PlanPrice p;
    p.id = QString::fromLatin1(id);
    p.pid = QStringLiteral("9") + QString::fromLatin1(id);
    p.type = QString::fromLatin1(type);
    p.method = QStringLiteral("buy");
    p.name = QStringLiteral("%1 · %2 days").arg(QString::fromLatin1(type)).arg(days);
    p.price = nlohmann::ordered_json{{"rmb", cents}};
    p.rmb = cents;
    p.time = days * 1440;
    p.time_display = days * 1440;
    p.flow = 100LL << 30;
    p.link = link;
    p.recommended = recommended;
    return p;
}

} // namespace corvalen::testing

/*
 * Lets tests drive the plan and payment pages of the app against a demo service held in the same
 * fixture. SetUp puts the real launcher plugin over a fake source on the messenger's channel and
 * then makes that messenger the app's; TearDown takes both away again. A test calls openSignedIn
 * first, since store(), accessModel() and waitForTop() reach the app through `ui`. Orders made by
 * addPayingOrder go straight into the demo's payments, without a pay request.
 */
#pragma once
// Checkout and the payment pages in the app against the demo service: a signed-in demo
// user, the host's URL launcher answered by a recording fake, the demo's payment orders.
#include <memory>

#include <QDir>
#include <QImage>

#include "app/plans/paymentpendingpage.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "app/shell/registry.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/channel/methodchannel.h"
#include "tools/demo-service/payments.h"

namespace corvalen::testing {

class PaymentFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        m_plugin = std::make_unique<platform::UrlLauncherPlugin>(launcher);
        // The handler holds a raw pointer to the plugin the fixture owns. m_plugin is declared
        // after the channel and so destroyed before it, which is why TearDown clears the handler.
        m_launcherChannel.setMethodCallHandler(
            [plugin = m_plugin.get()](const toolkit::MethodCall &call,
                                      toolkit::MethodResultPtr result) {
                plugin->handleMethodCall(call, std::move(result));
            });
        app::setAppMessenger(&messenger);
        // The timing is global to the app code, so it is reset on both sides of a test and no
        // override carries over.
        app::setPaymentPendingTimingForTesting({});
    }

    void TearDown() override
    {
        AccountFixture::TearDown();
        app::setPaymentPendingTimingForTesting({});
        app::setAppMessenger(nullptr);
        m_launcherChannel.setMethodCallHandler({});
    }

    demo::DemoPayments &payments() { return demo::DemoPayments::of(m_demo); }

    // The app with the demo user signed in; the home page on top.
    void openSignedIn(const QString &appKey = QStringLiteral("corvalen"))
    {
        // The user is stored before the app opens, so the app starts signed in and needs no
        // sign-in steps.
        storeDemoUser(demo::kDemoUserToken);
        users = openApp(appKey);
        ASSERT_TRUE(waitUntil([&]() { return ui->topPage() != nullptr; }));
    }

    app::StoreModel *store() const { return ui->root->models()->lookup<app::StoreModel>(); }
    app::AccessModel *accessModel() const { return ui->root->models()->lookup<app::AccessModel>(); }

    template <typename T> T *waitForTop()
    {
        T *page = nullptr;
        // The result of the wait is dropped: on a timeout `page` holds the last failed cast, so
        // callers get nullptr and must check it.
        waitUntil([&]() { return (page = qobject_cast<T *>(ui->topPage())) != nullptr; });
        return page;
    }

    // A paying order of the demo user, as the pay request would have made it.
    demo::DemoPaymentOrder &addPayingOrder(const QString &method = QStringLiteral("creditcard"))
    {
        demo::DemoPaymentOrder order;
        order.token = QString::fromLatin1(demo::kDemoUserToken);
        order.pid = QStringLiteral("101");
        order.method = method;
        order.link = QStringLiteral("0");
        order.payUrl = m_demo.baseUrl() + QStringLiteral("/demo/pay/next");
        return payments().addOrder(std::move(order));
    }

    void saveShot(QWidget *widget, const QString &name)
    {
        const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
        QDir().mkpath(dir);
        processEvents();
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::shared_ptr<platform::FakeUrlLauncherSource> launcher =
        std::make_shared<platform::FakeUrlLauncherSource>();
    app::UserModel *users = nullptr;

private:
    toolkit::MethodChannel m_launcherChannel{
        &messenger, QLatin1String(platform::UrlLauncherPlugin::kChannelName)};
    std::unique_ptr<platform::UrlLauncherPlugin> m_plugin;
};

} // namespace corvalen::testing

#pragma once
// The account feature in the app as a user meets it: the request core's services, a
// VPN channel answered by a scripted tunnel, the demo service on 127.0.0.1 as the API host
// and, on demand, the app root in its window.
#include <memory>

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>

#include "app/account/state/usermodel.h"
#include "app/foundation/securestore.h"
#include "app/foundation/userrecord.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/userrecords.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

namespace corvalen::testing {

class AccountFixture : public ConnectionEnv {
protected:
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
    }
    void TearDown() override
    {
        ui.reset();
        expectNoDemoTokenRecorded();
        ConnectionEnv::TearDown();
    }

    demo::DemoAccounts &accounts() { return demo::DemoAccounts::of(m_demo); }

    // The stored form of a signed-in demo user, as the app would have written it after a
    // refresh.
    void storeDemoUser(const char *token, const char *uid = demo::kDemoUserUid,
                       QSet<QString> roles = {})
    {
        const QString text = QString::fromLatin1(token);
        app::UserRecord user = userRecord(
            QString::fromLatin1(uid), QStringLiteral("demo"), text,
            {{"status", "ok"}, {"token", {{"id", demo::kDemoOwnTokenId}, {"token", token}}}});
        user.type = QStringLiteral("vip");
        user.roles = std::move(roles);
        user.endTime = QDateTime::currentDateTime().addDays(30);
        ASSERT_TRUE(runTask(app::writeSecure(QStringLiteral("user"),
                                             QString::fromStdString(userToJson(user).dump())))
                        .value_or(false));
    }

    std::optional<Json> storedUser()
    {
        return runTask(app::readSecureJson(QStringLiteral("user"))).value_or(std::nullopt);
    }

    // The app root for `appKey`; its user model restores the stored user.
    app::UserModel *openApp(const QString &appKey = QStringLiteral("corvalen"))
    {
        ui = std::make_unique<AppRootFixture>(appKey);
        app::UserModel *users = ui->root->models()->lookup<app::UserModel>();
        runTask(users->whenReady());
        processEvents();
        return users;
    }

    // The tunnel comes up the way a status read shows it.
    void bringTunnelUp()
    {
        host->up = true;
        app::VpnService::StatusOptions o;
        o.expected = true;
        runTask(vpn->refreshVpnStatus(o));
        ASSERT_TRUE(vpn->isTunnelUp());
    }

    int userRequests(bool devicesOnly = false)
    {
        int n = 0;
        for (const QJsonObject &r : accounts().requestsTo(QStringLiteral("/api/v3/user/get")))
            if (!devicesOnly || r.value(QStringLiteral("devices")).toBool())
                ++n;
        return n;
    }

    // No demo user's token reaches the analytics records or the log context.
    void expectNoDemoTokenRecorded()
    {
        QStringList recorded;
        for (const auto &e : m_analytics->events)
            recorded << e.name
                     << QString::fromUtf8(
                            QJsonDocument(QJsonObject::fromVariantMap(e.parameters)).toJson());
        for (const auto &[name, value] : m_analytics->userPropertyCalls)
            recorded << name << value.toString();
        recorded << m_analytics->userIds;
        const QString all = recorded.join(QLatin1Char('\n'));
        for (const char *token : {demo::kDemoUserToken, demo::kDemoExpiredToken,
                                  demo::kDemoNoFlowToken, demo::kDemoAdminToken})
            EXPECT_FALSE(all.contains(QLatin1String(token))) << token;
    }

    demo::DemoService m_demo;
    std::unique_ptr<AppRootFixture> ui;
};

} // namespace corvalen::testing

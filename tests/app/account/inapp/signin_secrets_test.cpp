// The sign-in flows with the app's real log file and analytics file in a private folder: a
// failed sign-in, username recovery, and a sign-in at the device limit that replaces a
// device. Afterwards no typed password and no token of the account is in logs.txt, in
// analytics.jsonl or in what went to the log service.
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/account/devicespage.h"
#include "app/account/emailautocompletefield.h"
#include "app/account/loginpage.h"
#include "app/account/passwordfield.h"
#include "app/account/recoverusername.h"
#include "app/foundation/applog.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/submitbutton.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace signin_secrets_test {

// A missing or unreadable file gives an empty array, in which no secret can be found. The test
// therefore also checks that the log file exists and that the analytics hold a "login" event, or
// the searches could pass on nothing.
QByteArray secretsFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace signin_secrets_test

using namespace signin_secrets_test;

class SignInSecrets : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // The folder has to be set before the loggers are created, because logs.txt is placed
        // under it.
        setAppSupportDir(m_folder.path());
        resetAppLoggersForTesting();
        // The development build's debug log too: it keeps the most.
        createAppLoggers(true);
        auto recorder =
            std::make_shared<corvalen::platform::FileAnalyticsRecorder>(m_folder.path());
        // Done after the base SetUp and before openApp(), so the app's events reach the recorder
        // that writes into the test's folder.
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
    }
    void TearDown() override
    {
        // The fixture is taken down first, while the loggers and the folder setting still stand.
        // m_folder deletes the directory only later, when the test object is destroyed.
        AccountFixture::TearDown();
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
    }

    // The password goes in as key events, like a user's typing. keyClicks() adds to what the field
    // holds, so the field is cleared first; otherwise a second attempt could send the earlier
    // password with the new one behind it.
    void submit(LoginPage *page, const QString &account, const QString &password)
    {
        page->accountField()->setText(account);
        page->passwordField()->lineEdit()->clear();
        QTest::keyClicks(page->passwordField()->lineEdit(), password);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    }

    QTemporaryDir m_folder;
};

TEST_F(SignInSecrets, NoPasswordOrTokenIsRecorded)
{
    UserModel *users = openApp();
    goToRoute(navigatorKey().currentContext(), QStringLiteral("login"));
    LoginPage *page = nullptr;
    // Waits for the prefill as well, since one that came later could overwrite the account that
    // submit() puts in.
    ASSERT_TRUE(waitUntil([&]() {
        page = qobject_cast<LoginPage *>(ui->topPage());
        return page && page->prefillsDone() > 0;
    }));

    const QString wrong = QStringLiteral("Wr0ng-Typed-Pass");
    submit(page, QStringLiteral("alice@example.com"), wrong);
    AlertDialogBox *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return (dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr) !=
               nullptr;
    }));
    closeEnclosingDialog(dialog->primaryButton(), true);

    // Recovery has to name carol before the link is clicked; the wait further down expects that
    // name in the account field of the same page object.
    demo::DemoCredentials::of(m_demo).setRecoveryUsernames(
        QStringList{QString::fromLatin1(demo::kDemoCarolName)});
    QTest::mouseClick(page->recoveryLink(), Qt::LeftButton);
    RecoverUsernamePage *recovery = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        return (recovery = qobject_cast<RecoverUsernamePage *>(ui->topPage())) != nullptr;
    }));
    ASSERT_TRUE(waitUntil([&]() { return recovery->returnButton() != nullptr; }));
    QTest::mouseClick(recovery->returnButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() {
        return ui->topPage() == page &&
               page->accountField()->text() == QLatin1String(demo::kDemoCarolName);
    }));

    const QString carolPassword = QString::fromLatin1(demo::kDemoCarolPassword);
    submit(page, QString::fromLatin1(demo::kDemoCarolName), carolPassword);
    DevicesPage *devices = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (devices = qobject_cast<DevicesPage *>(ui->topPage())) != nullptr; }));
    // Carol's right password leads to the devices page and not yet to a session. Removing the
    // first row frees a place, and the sign-in then goes on without a second submit().
    devices->unbindDeviceRow(0);
    ASSERT_TRUE(waitUntil(
        [&]() { return isSignedIn(*users) && !qobject_cast<DevicesPage *>(ui->topPage()); }));

    QStringList secrets{wrong, carolPassword, users->user()->token};
    demo::DemoAccount *carol = demo::DemoCredentials::of(m_demo).findAccount(
        QString::fromLatin1(demo::kDemoCarolName), QStringLiteral("username"));
    ASSERT_NE(carol, nullptr);
    // These tokens come from the demo service's own record of carol, so they are searched for
    // whether or not the app ever showed them.
    for (const QJsonValue &device : carol->devices)
        secrets << device.toObject().value(QStringLiteral("token")).toString();
    // The app is closed and its pending events are run before the files are read, so late records
    // are searched too.
    ui.reset();
    processEvents();
    const QString logFile = appLogFile();
    // Closing the loggers writes out what they still hold.
    resetAppLoggersForTesting();

    const QByteArray logged = secretsFileText(logFile);
    const QByteArray analytics =
        secretsFileText(m_folder.filePath(QStringLiteral("analytics.jsonl")));
    EXPECT_TRUE(QFile::exists(logFile)) << logFile.toStdString();
    EXPECT_TRUE(analytics.contains("\"login\"")) << "the sign-in was recorded";
    QByteArray reported;
    for (const QVariantMap &report : m_outsideLog->reports)
        reported += QJsonDocument::fromVariant(report).toJson();
    for (const QString &secret : std::as_const(secrets)) {
        // Every byte array contains the empty string, so an empty secret, such as a device entry
        // without a token, would only produce misleading failures below.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(logged.contains(secret.toUtf8())) << "logs.txt: " << secret.toStdString();
        EXPECT_FALSE(analytics.contains(secret.toUtf8()))
            << "analytics.jsonl: " << secret.toStdString();
        EXPECT_FALSE(reported.contains(secret.toUtf8())) << "log service: " << secret.toStdString();
    }
}

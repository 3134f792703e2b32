// Signing in from the login page in the app against the demo service: the device-limit
// check, the sign-in with this device's fields and the user fetch with the new token; the
// pages closing; the devices page when the limit is reached; the stored credentials, the
// home notice count and a model that is busy elsewhere.
#include <QLineEdit>
#include <QTest>

#include "app/account/devicespage.h"
#include "app/account/emailautocompletefield.h"
#include "app/account/loginpage.h"
#include "app/account/passwordfield.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/submitbutton.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/ui/animationcontroller.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace signin_flow_test {

// Reads one stored credential. A key without a value and a read that gives no result both come
// back as nullopt, so a comparison with an expected text fails in either case.
std::optional<QString> secureText(const char *key)
{
    return runTask(readSecure(QString::fromLatin1(key))).value_or(std::nullopt);
}

} // namespace signin_flow_test

using namespace signin_flow_test;

// Tests type into the login page, wait for the outcome in the user model and the page stack, and
// then look at the requests the demo service received. Pages close and are destroyed along the
// way, so a test that waits for this holds a QPointer, which turns null by itself.
class SignInFlow : public AccountFixture {
protected:
    LoginPage *openLogin(QVariantMap args = {})
    {
        // Qt gives keyboard focus only in an active window, and one test checks which widget has
        // it.
        ui->window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&ui->window));
        goToRoute(navigatorKey().currentContext(), QStringLiteral("login"), std::move(args));
        LoginPage *page = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            page = qobject_cast<LoginPage *>(ui->topPage());
            // The page fills its fields from the stored credentials after it opens. Typing before
            // that is done could mix with the stored text or be replaced by it.
            return page && page->prefillsDone() > 0;
        }));
        processEvents();
        return page;
    }

    // Types into the fields as a user would and presses the login button.
    void typeAndSubmit(LoginPage *page, const QString &account, const QString &password)
    {
        // The fields may hold prefilled credentials, so each is cleared before typing. No events
        // are run after the click, which lets a caller look at the page while the sign-in is still
        // under way.
        page->accountField()->lineEdit()->clear();
        QTest::keyClicks(page->accountField()->lineEdit(), account);
        page->passwordField()->lineEdit()->clear();
        QTest::keyClicks(page->passwordField()->lineEdit(), password);
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    }

    // Asks the root navigator directly and gives null when it has no current route or that route
    // isn't an alert, so it can be polled in a wait.
    AlertDialogBox *topDialog() const
    {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
    }

    // Describes both page stacks for a failure message: first the root routes, each marked "R:",
    // then the shell's routes as name/class, all separated by commas.
    QString stackNames() const
    {
        QStringList names;
        for (auto *r : ui->root->rootNavigator()->routes())
            names << QStringLiteral("R:") + r->name();
        for (auto *r : ui->root->router()->shellNavigator()->routes())
            names << r->name() + QLatin1Char('/') +
                         QString::fromLatin1(r->page()->metaObject()->className());
        return names.join(QLatin1Char(','));
    }

    QList<QJsonObject> sent(const char *path)
    {
        return accounts().requestsTo(QString::fromLatin1(path));
    }
};

// Covers the whole path of a sign-in, then signs out and opens the page again to see what was
// stored.
TEST_F(SignInFlow, ChecksSignsInFetchesTheUserAndClosesThePage)
{
    UserModel *users = openApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    QPointer<LoginPage> guard(page);
    const QString password = QString::fromLatin1(demo::kDemoAlicePassword);
    // The spaces around the address are deliberate: the request and the stored username must both
    // hold it trimmed.
    typeAndSubmit(page, QStringLiteral("  alice@example.com "), password);
    // A second press while the first runs starts nothing.
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(page->loginBusy());

    // Waits for the page to be destroyed as well, since the user is signed in before the closing
    // has finished.
    ASSERT_TRUE(waitUntil([&]() { return isSignedIn(*users) && !guard; }));
    ASSERT_EQ(sent("/api/v3/user/check-device-limit").size(), 1);
    const auto signIns = sent("/api/v3/user/signin");
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(signIns[0].value(QStringLiteral("name")).toString(),
              QStringLiteral("alice@example.com"));
    for (const char *field : {"device_model", "device_name", "device_os_version"})
        EXPECT_TRUE(signIns[0].contains(QLatin1String(field))) << field;
    const auto fetches = sent("/api/v3/user/get");
    // More than one fetch is allowed. The first is the one that must carry the token just
    // received, so the checks look at that one.
    ASSERT_FALSE(fetches.isEmpty());
    EXPECT_TRUE(fetches.first().value(QStringLiteral("devices")).toBool());
    EXPECT_EQ(fetches.first().value(QStringLiteral("token")).toString(), users->user()->token);
    EXPECT_EQ(users->user()->name, QString::fromLatin1(demo::kDemoAliceName));
    EXPECT_FALSE(users->busy());
    EXPECT_EQ(secureText("username"), std::optional<QString>(QStringLiteral("alice@example.com")));
    EXPECT_EQ(secureText("password"), std::optional<QString>(password));
    const auto logins = eventsNamed(QStringLiteral("login"));
    ASSERT_EQ(logins.size(), 1u);
    // An account typed as an e-mail address is reported as "unknown"; one typed as a phone number
    // is reported as "phone".
    EXPECT_EQ(logins[0].parameters.value(QStringLiteral("method")),
              QVariant(QStringLiteral("unknown")));
    EXPECT_FALSE(qobject_cast<LoginPage *>(ui->topPage()));

    // Signed out, the page comes back filled in, the password hidden and locked.
    ASSERT_TRUE(runTask(users->signOut()));
    ASSERT_FALSE(isSignedIn(*users));
    LoginPage *again = openLogin();
    ASSERT_TRUE(again);
    // The stored password has its own flag, so the test waits for that too before it reads the
    // fields.
    ASSERT_TRUE(waitUntil([&]() { return again->storedPasswordFilled(); }));
    EXPECT_EQ(again->accountField()->text(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(again->passwordField()->text(), password);
    EXPECT_FALSE(again->passwordField()->textVisible());
    // With both fields filled, the focus goes to the button, so signing in again takes one key.
    EXPECT_TRUE(again->loginButton()->hasFocus());
}

// One number in three forms: typed as "+86 138 0013 8000", sent as 8613800138000 with the typed
// text alongside in original_username, and stored as 13800138000 without the country code.
TEST_F(SignInFlow, APhoneAccountIsStoredAsItsNationalNumber)
{
    UserModel *users = openApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    typeAndSubmit(page, QStringLiteral("+86 138 0013 8000"),
                  QString::fromLatin1(demo::kDemoPhonePassword));
    ASSERT_TRUE(waitUntil([&]() { return isSignedIn(*users); }));
    const auto checks = sent("/api/v3/user/check-device-limit");
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].value(QStringLiteral("name")).toString(), QStringLiteral("8613800138000"));
    EXPECT_EQ(checks[0].value(QStringLiteral("original_username")).toString(),
              QStringLiteral("+86 138 0013 8000"));
    EXPECT_EQ(secureText("username"), std::optional<QString>(QStringLiteral("13800138000")));
    // The login event can come after the model reports the user as signed in, so it gets a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&]() { return !eventsNamed(QStringLiteral("login")).empty(); }));
    EXPECT_EQ(eventsNamed(QStringLiteral("login"))[0].parameters.value(QStringLiteral("method")),
              QVariant(QStringLiteral("phone")));
}

// This account already has two devices in the demo service, so the check before the sign-in leads
// to the devices page. Choosing a device there resumes the sign-in, with that device's id in the
// request.
TEST_F(SignInFlow, AtTheLimitTheChosenDeviceIsReplaced)
{
    UserModel *users = openApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    QPointer<LoginPage> guard(page);
    typeAndSubmit(page, QString::fromLatin1(demo::kDemoCarolName),
                  QString::fromLatin1(demo::kDemoCarolPassword));
    DevicesPage *devices = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (devices = qobject_cast<DevicesPage *>(ui->topPage())) != nullptr; }));
    ASSERT_TRUE(devices->replaceMode());
    ASSERT_EQ(devices->deviceRows().size(), 2);
    EXPECT_FALSE(page->loginBusy()) << "the login page waits underneath, not busy";
    // The sign-in itself is held back until a device is chosen, whereas the username is stored by
    // this point.
    EXPECT_TRUE(sent("/api/v3/user/signin").isEmpty());
    EXPECT_EQ(secureText("username"),
              std::optional<QString>(QString::fromLatin1(demo::kDemoCarolName)));

    // Read before the device is unbound, because the page and its rows are gone once the sign-in
    // is through.
    const QString replaced =
        devices->deviceRows()[1].toMap().value(QStringLiteral("id")).toString();
    QPointer<DevicesPage> devicesGuard(devices);
    devices->unbindDeviceRow(1);
    // Both pages have to go, the devices page and the login page waiting beneath it.
    ASSERT_TRUE(waitUntil([&]() { return isSignedIn(*users) && !guard && !devicesGuard; }));
    const auto signIns = sent("/api/v3/user/signin");
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(signIns[0].value(QStringLiteral("tid")).toString(), replaced);
    ASSERT_TRUE(users->user());
    EXPECT_EQ(users->user()->name, QString::fromLatin1(demo::kDemoCarolName));
}

TEST_F(SignInFlow, AFailureShowsTheDialogAndKeepsTheFields)
{
    openApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    typeAndSubmit(page, QStringLiteral("alice"), QStringLiteral("not-her-password"));
    AlertDialogBox *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("login_failed")));
    EXPECT_EQ(dialog->options().message,
              translate(QStringLiteral("user_account_login_credential_invalid")));
    EXPECT_FALSE(page->loginBusy());
    EXPECT_EQ(page->accountField()->text(), QStringLiteral("alice"));
    EXPECT_EQ(page->passwordField()->text(), QStringLiteral("not-her-password"));
    // The wrong password is already turned down before the sign-in, so that request is never made.
    EXPECT_TRUE(sent("/api/v3/user/signin").isEmpty());
}

// The model is marked busy from outside, as if other work were running. The page must not stay
// stuck in its own busy state when the model declines to start.
TEST_F(SignInFlow, ABusyModelLeavesThePageReady)
{
    UserModel *users = openApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    users->setBusy(true);
    typeAndSubmit(page, QString::fromLatin1(demo::kDemoSamName),
                  QString::fromLatin1(demo::kDemoSamPassword));
    ASSERT_TRUE(waitUntil([&]() { return !page->loginBusy(); }));
    EXPECT_TRUE(sent("/api/v3/user/signin").isEmpty()) << "the busy model started nothing";
    EXPECT_FALSE(isSignedIn(*users));
    // The animation runs back after the busy flag is cleared, so its end is awaited before the
    // value is compared with 0.
    ASSERT_TRUE(waitUntil([&]() { return !page->busyAnimation()->isAnimating(); }));
    EXPECT_DOUBLE_EQ(page->busyAnimation()->value(), 0.0);
    users->setBusy(false);
    // The fields still hold what was typed, so a second press is enough once the model is free.
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return isSignedIn(*users); }));
}

// The count of notices shown belongs to an account. It is reset when the account signing in
// differs from the stored username, and kept when it is the same.
TEST_F(SignInFlow, AnotherAccountResetsTheHomeNoticeCount)
{
    UserModel *users = openApp();
    // Stands for an earlier user. It has to be stored before the page opens and the sign-in
    // replaces it.
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("username"), QStringLiteral("bob"))));
    ASSERT_TRUE(runTask(m_store->setInt(QStringLiteral("homeNoticePopupCount"), 3)));
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    QPointer<LoginPage> first(page);
    typeAndSubmit(page, QString::fromLatin1(demo::kDemoSamName),
                  QString::fromLatin1(demo::kDemoSamPassword));
    ASSERT_TRUE(waitUntil([&]() { return isSignedIn(*users) && !first; }));
    EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), std::optional<qint64>(0));

    // Any value but 0 would do here: it shows that the second sign-in, now with the same stored
    // username, leaves the count alone.
    ASSERT_TRUE(runTask(m_store->setInt(QStringLiteral("homeNoticePopupCount"), 2)));
    ASSERT_TRUE(runTask(users->signOut()));
    page = openLogin();
    ASSERT_TRUE(page);
    QPointer<LoginPage> second(page);
    typeAndSubmit(page, QString::fromLatin1(demo::kDemoSamName),
                  QString::fromLatin1(demo::kDemoSamPassword));
    // The page stacks are added to the message, so a wait that runs out shows which page was still
    // open.
    ASSERT_TRUE(waitUntil([&]() { return isSignedIn(*users) && !second; }))
        << stackNames().toStdString();
    EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), std::optional<qint64>(2))
        << "the same account again leaves it";
}

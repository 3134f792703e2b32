// Username recovery against the demo service: the usernames known for this device, the
// first one chosen, a masked one never handed back, and a failure that looks like none.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "app/account/emailautocompletefield.h"
#include "app/account/loginpage.h"
#include "app/account/passwordfield.h"
#include "app/account/recoverusername.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/touroverlay.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace recoverusername_test {

// One plain letter followed by three U+2022 bullets, the form of a name the service gives only
// partly. The tests hand this constant to the demo and compare the page against it, so both sides
// hold the same text.
const QString kMasked = QStringLiteral("b\u2022\u2022\u2022");

// Writes the widget as name.png into the account artefacts folder, creating the folder first
// because saving a picture does not create one.
void saveRecoveryShot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    QDir().mkpath(dir);
    // The demo's page tour would lie over the page.
    if (TourOverlay *tour = currentTourOverlay()) {
        tour->skip();
        waitUntil([]() { return currentTourOverlay() == nullptr; });
        // Plain event processing does not carry out a deleteLater, so the deferred deletes are
        // sent by hand. The overlay is then really gone before the picture is taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEvents();
    }
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace recoverusername_test

using namespace recoverusername_test;

// The tests set up the demo's answer first and then call openFromLogin, since the recovery page
// asks for the names as soon as it opens.
class RecoverUsername : public AccountFixture {
protected:
    demo::DemoCredentials &credentials() { return demo::DemoCredentials::of(m_demo); }

    // The login page with a stored password, and the recovery page opened from its link.
    std::pair<LoginPage *, RecoverUsernamePage *>
    openFromLogin(const QString &appKey = QStringLiteral("corvalen"))
    {
        // Both values are stored before the app starts, so the login page finds them. They differ
        // from the names the demo recovers, which lets a test tell a replaced field from an
        // untouched one.
        EXPECT_TRUE(runTask(writeSecure(QStringLiteral("username"), QStringLiteral("old-name"))));
        EXPECT_TRUE(runTask(writeSecure(QStringLiteral("password"), QStringLiteral("old-secret"))));
        openApp(appKey);
        goToRoute(navigatorKey().currentContext(), QStringLiteral("login"));
        LoginPage *login = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() { return (login = qobject_cast<LoginPage *>(ui->topPage())) != nullptr; }));
        // Without this wait, a later check for an empty password could pass merely because the
        // stored one had not arrived yet.
        EXPECT_TRUE(login && waitUntil([&]() { return login->storedPasswordFilled(); }));
        // An empty pair gives the caller two null pointers. Each test asserts on the page before
        // using either.
        if (!login)
            return {};
        QTest::mouseClick(login->recoveryLink(), Qt::LeftButton);
        RecoverUsernamePage *page = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            return (page = qobject_cast<RecoverUsernamePage *>(ui->topPage())) != nullptr;
        }));
        // The names come from the service, so the list and the chosen row are settled only when
        // loading ends.
        EXPECT_TRUE(page && waitUntil([&]() { return !page->loadingUsernames(); }));
        processEvents();
        return {login, page};
    }
};

TEST_F(RecoverUsername, TheFirstIsChosenAndTheChoiceFillsTheLoginPage)
{
    credentials().setRecoveryUsernames(QStringList{QStringLiteral("alice"), kMasked});
    auto [login, page] = openFromLogin();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->accountUsernames(), (QStringList{QStringLiteral("alice"), kMasked}));
    EXPECT_EQ(page->selectedUsername(), std::optional<QString>(QStringLiteral("alice")));
    // An assertion rather than an expectation, because the next line indexes into the rows.
    ASSERT_EQ(page->usernameRows().size(), 2);
    EXPECT_TRUE(page->usernameRows()[0]->isChecked());
    EXPECT_EQ(page->returnButton()->text(), translate(QStringLiteral("login_pre_filled_cred")));
    // Opening the page must cost exactly one request, and its content must not mention an account:
    // the device alone decides which names come back.
    const auto asked = accounts().requestsTo(QStringLiteral("/api/v3/users/contact/get"));
    ASSERT_EQ(asked.size(), 1);
    for (const char *field : {"name", "password", "type"})
        EXPECT_FALSE(asked[0].contains(QLatin1String(field)))
            << "no account data is sent: " << field;

    // The guard turns null when the page is destroyed, so the wait covers both the page's end and
    // the return to the same login page object.
    QPointer<RecoverUsernamePage> guard(page);
    QTest::mouseClick(page->returnButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !guard && ui->topPage() == login; }));
    ASSERT_TRUE(
        waitUntil([&]() { return login->accountField()->text() == QLatin1String("alice"); }));
    // The stored password belonged to old-name. Leaving it beside alice would pair a name with
    // another account's password.
    EXPECT_EQ(login->passwordField()->text(), QString());
}

// The masked name can be selected like any other, but it cannot sign in. The button's text
// therefore changes and the login page gets empty fields instead of the bullets.
TEST_F(RecoverUsername, AMaskedChoiceEmptiesTheAccountField)
{
    credentials().setRecoveryUsernames(QStringList{QStringLiteral("alice"), kMasked});
    auto [login, page] = openFromLogin();
    ASSERT_TRUE(page);
    QTest::mouseClick(page->usernameRows()[1], Qt::LeftButton);
    EXPECT_EQ(page->selectedUsername(), std::optional<QString>(kMasked));
    EXPECT_EQ(page->returnButton()->text(), translate(QStringLiteral("go_to_login_btn")));
    QTest::mouseClick(page->returnButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return ui->topPage() == login; }));
    ASSERT_TRUE(waitUntil([&]() { return login->accountField()->text().isEmpty(); }));
    EXPECT_EQ(login->passwordField()->text(), QString());
}

// With refuse set the service answers with an error; without it the demo simply has no list. The
// page must look the same in both cases.
struct EmptyRow {
    const char *name;
    bool refuse;
};

class RecoverUsernameEmpty : public RecoverUsername,
                             public ::testing::WithParamInterface<EmptyRow> {};

TEST_P(RecoverUsernameEmpty, ShowsTheEmptyTextAndNoDialog)
{
    // Nobody signed in from this device: the service leaves the list out.
    if (GetParam().refuse)
        credentials().setContactRefusal(QStringLiteral("server busy"));
    auto [login, page] = openFromLogin();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->accountUsernames().isEmpty());
    EXPECT_FALSE(page->selectedUsername());
    ASSERT_TRUE(page->emptyMessage());
    EXPECT_EQ(page->emptyMessage()->text(),
              translate(QStringLiteral("recovered_username_empty_msg")));
    // With nothing to choose there is no button at all, so code using returnButton must allow for
    // null.
    EXPECT_EQ(page->returnButton(), nullptr);
    EXPECT_EQ(ui->topPage(), page) << "no dialog over it";
}

INSTANTIATE_TEST_SUITE_P(Rows, RecoverUsernameEmpty,
                         ::testing::Values(EmptyRow{"NoList", false},
                                           EmptyRow{"ServerRefusal", true}),
                         [](const auto &info) { return std::string(info.param.name); });

class RecoverUsernameShots : public RecoverUsername,
                             public ::testing::WithParamInterface<const char *> {};

TEST_P(RecoverUsernameShots, ListAndEmpty)
{
    const QString brand = QString::fromLatin1(GetParam());
    credentials().setRecoveryUsernames(QStringList{QStringLiteral("alice"), kMasked});
    auto [login, page] = openFromLogin(brand);
    ASSERT_TRUE(page);
    // A tour on screen is in the picture; no other comes here.
    tourAwayFromHome();
    saveRecoveryShot(&ui->window, QStringLiteral("recover_username_") + brand);
}

// The parameter serves as app key, test name and file suffix: "ruvo" opens that brand and saves
// recover_username_ruvo.png.
INSTANTIATE_TEST_SUITE_P(Brands, RecoverUsernameShots, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

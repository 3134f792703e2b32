// The account-management page reached by its route: its title, the e-mail card in
// read-only form for users with and without an address, a language change, and the
// countdown that stops with the page.
#include <QLabel>
#include <QTest>

#include "app/account/accountmanagepage.h"
#include "app/account/editsection.h"
#include "app/account/emailsection.h"
#include "app/account/passwordsection.h"
#include "app/account/phonesection.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/localization.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagescaffold.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace accountmanagepage_test {

// Drives the account-management page through the app's own routing. Each test puts a user into the
// secure store, starts the app, goes to the route and waits for the first frame before it looks at
// the cards. The table rows check the read-only e-mail card for a present, a missing and an empty
// address. Two further tests change the user and the language under an open page, and close the
// page while a countdown runs. The user model is known only once openPage has started the app.
struct ValueRow {
    const char *name;
    std::optional<QString> email;
    const char *shownKey; // nullptr: the address itself
};

} // namespace accountmanagepage_test

using namespace accountmanagepage_test;

class AccountManage : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // With one tick an hour the countdown cannot run out by itself during a test, so a
        // countdown that has ended was stopped by something else.
        setCodeCountdownTick(std::chrono::hours(1));
    }
    void TearDown() override
    {
        AccountFixture::TearDown();
        // Put back after the base fixture has shut down, so that later tests in the same process
        // do not inherit the hour-long tick.
        setCodeCountdownTick(kCodeCountdownTick);
    }

    // The record has to be in the secure store before openApp, since the starting app takes its
    // user from there. The checks are EXPECT because gtest's ASSERT macros cannot return from a
    // function with a result; callers assert on the returned pointer, which is null if the page
    // never came up.
    AccountManagePage *openPage(std::optional<QString> email)
    {
        UserRecord user =
            userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"),
                       QString::fromLatin1(demo::kDemoUserToken), {{"status", "ok"}});
        user.email = std::move(email);
        user.endTime = QDateTime::currentDateTime().addDays(30);
        EXPECT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(user).dump())))
                        .value_or(false));
        users = openApp();
        goToRoute(navigatorKey().currentContext(), QStringLiteral("accountManage"));
        AccountManagePage *page = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            // The assignment inside the condition keeps the last cast result, so page holds the
            // found page when the wait ends and stays null on a timeout.
            return (page = qobject_cast<AccountManagePage *>(ui->topPage())) != nullptr;
        }));
        EXPECT_TRUE(page && waitUntil([&]() { return page->firstFrameDone(); }));
        return page;
    }

    UserModel *users = nullptr;
};

class AccountManageValue : public AccountManage, public ::testing::WithParamInterface<ValueRow> {};

TEST_P(AccountManageValue, TheRouteShowsTheReadOnlyCard)
{
    const ValueRow &row = GetParam();
    AccountManagePage *page = openPage(row.email);
    ASSERT_TRUE(page);
    // The e-mail card, then the phone card, then the password card.
    ASSERT_EQ(page->sections().size(), 3);
    EmailEditSection *card = page->section<EmailEditSection>();
    ASSERT_EQ(card, page->emailSection());
    EXPECT_EQ(page->sections().at(0), card);
    EXPECT_TRUE(qobject_cast<PhoneEditSection *>(page->sections().at(1)));
    EXPECT_TRUE(qobject_cast<PasswordEditSection *>(page->sections().at(2)));
    EXPECT_EQ(card->titleLabel()->text(),
              translateFirst({QStringLiteral("email_address"), QStringLiteral("email")}));
    // A row without a key must carry an address, because it is dereferenced here. The empty
    // address differs from a missing one in the record, yet both rows expect the not_applicable
    // text.
    EXPECT_EQ(card->valueLabel()->text(),
              row.shownKey ? translate(QLatin1String(row.shownKey)) : *row.email);
    EXPECT_EQ(card->explanationLabel()->text(), translate(QStringLiteral("email_edit_desc")));
    EXPECT_EQ(card->editToggle()->text(), translate(QStringLiteral("update")));
    EXPECT_FALSE(card->editing());
    EXPECT_FALSE(card->editArea()->isVisible());
    // A Qt widget also counts as invisible when its parent is hidden. The visible card shows that
    // the edit area above is hidden for itself.
    EXPECT_TRUE(card->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AccountManageValue,
    ::testing::Values(ValueRow{"Address", QStringLiteral("demo@corvalen.example"), nullptr},
                      ValueRow{"NoAddress", std::nullopt, "not_applicable"},
                      ValueRow{"EmptyAddress", QString(), "not_applicable"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccountManage, TheCardFollowsTheUserAndTheLanguage)
{
    AccountManagePage *page = openPage(QStringLiteral("demo@corvalen.example"));
    ASSERT_TRUE(page);
    EmailEditSection *card = page->emailSection();
    // A copy of the current record, so that the address is the only thing that differs when it is
    // set again.
    UserRecord changed = *users->user();
    changed.email = QStringLiteral("other@corvalen.example");
    users->setUser(changed);
    ASSERT_TRUE(waitUntil(
        [&]() { return card->valueLabel()->text() == QLatin1String("other@corvalen.example"); }));

    TranslationStore::shared().setLanguage(kLanguageChinese);
    ASSERT_TRUE(waitUntil(
        [&]() { return card->editToggle()->text() == translate(QStringLiteral("update")); }));
    // The wait above compares two translated texts, which would also agree in the old language;
    // the literal proves that the Chinese text is in use.
    EXPECT_EQ(translate(QStringLiteral("update")), QStringLiteral("修改"));
}

TEST_F(AccountManage, ClosingThePageStopsTheCountdown)
{
    AccountManagePage *page = openPage(QStringLiteral("demo@corvalen.example"));
    ASSERT_TRUE(page);
    // The card may be destroyed together with the page. The QPointer then turns null, and the
    // checks at the end accept either a deleted card or a living one that has stopped.
    QPointer<EmailEditSection> card = page->emailSection();
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    card->startCodeCountdown();
    ASSERT_TRUE(card->countdownRunning());
    ASSERT_TRUE(page->navigator()->maybePop());
    ASSERT_TRUE(waitUntil([&]() { return !page->mounted(); }));
    EXPECT_TRUE(!card || !card->countdownRunning());
    EXPECT_FALSE(card && card->sectionShown()) << "late outcomes are dropped";
}

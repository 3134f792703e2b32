// The my-account page (route "account") in the app: the greeting (a phone name without its
// country code), the plan type with its badge, the plans section it embeds, the edit
// button, the delete button only where the switch allows it, and the account prompt while
// nobody is signed in; screenshots of both brands.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QTest>

#include "app/plans/myplanspage.h"
#include "app/plans/plancards.h"
#include "app/shell/myaccountpage.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "tests/app/account/drawnlooks.h"
#include "tests/support/drawn.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace myaccountpage_test {

void setMyAccountDeletionSwitch(bool on)
{
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config",
              {{"acc_deletion_status",
                on ? R"({"status":"on","macos":"all"})" : R"({"status":"off"})"}}}},
        currentLanguage());
}

} // namespace myaccountpage_test

using namespace myaccountpage_test;

class MyAccountPageTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The check-in status request a new user starts notifies the user's listeners
        // once more, which rebuilds the page; the page is looked at here as first built.
        m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
    }

    MyAccountPage *openAccountPage()
    {
        goToRoute(navigatorKey().currentContext(), QStringLiteral("account"));
        MyAccountPage *page = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<MyAccountPage *>(ui->topPage())) != nullptr; }));
        return page;
    }

    // The signed-in demo user, shown under `name` with plan type `type`.
    void showUser(UserModel *users, const QString &name, const QString &type)
    {
        ASSERT_TRUE(users->user());
        // A refresh the app started earlier may still land and put the demo's own record
        // back; the shown record is set again until it holds.
        for (int attempt = 0; attempt < 5; ++attempt) {
            UserRecord record = *users->user();
            record.name = name;
            record.type = type;
            users->setUser(record);
            processEvents();
            processEvents();
            if (!users->busy() && users->user() && users->user()->type == type &&
                users->user()->name == name)
                return;
            waitUntil([&]() { return !users->busy(); });
        }
    }
};

struct GreetingRow {
    const char *name;
    const char *userName;
    const char *type;
    const char *greeted;
    const char *planKey;
    const char *badge;
    const char *badgeWord; // what the badge picture reads
};

class MyAccountGreeting : public MyAccountPageTest,
                          public ::testing::WithParamInterface<GreetingRow> {};

TEST_P(MyAccountGreeting, GreetsAndShowsThePlanType)
{
    const GreetingRow &row = GetParam();
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    showUser(users, QString::fromUtf8(row.userName), QString::fromUtf8(row.type));
    TranslateOptions greet;
    greet.params.insert(QStringLiteral("username"), QString::fromUtf8(row.greeted));
    EXPECT_EQ(page->state().displayName, QString::fromUtf8(row.greeted));
    EXPECT_EQ(page->greetingLabel()->text(), translate(QStringLiteral("user_greeting"), greet));
    EXPECT_EQ(page->planLabel()->text(), translate(QLatin1String(row.planKey)));
    EXPECT_EQ(page->badgeType(), QLatin1String(row.badge));
    ASSERT_TRUE(page->badge());
    ASSERT_TRUE(waitUntil([&]() { return page->badge()->resolved(); }));
    EXPECT_TRUE(page->badge()->showsImage()) << "both brands carry the three badges";
    // The label beside the badge says what the user is, not the badge's word again.
    for (const char *language : {"en", "zh_hans"}) {
        switchLanguageLive(*ui, QString::fromLatin1(language));
        // The switch fetches the user again: the row's user is shown once more.
        showUser(users, QString::fromUtf8(row.userName), QString::fromUtf8(row.type));
        const QString label = page->planLabel()->text().trimmed();
        EXPECT_EQ(label, translate(QLatin1String(row.planKey))) << language;
        EXPECT_NE(label.toUpper(), QString::fromLatin1(row.badgeWord))
            << language << ": the badge reads the same";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Users, MyAccountGreeting,
    ::testing::Values(GreetingRow{"PhoneWithCountryCode", "+86 138 0013 8000", "vip", "13800138000",
                                  "vip_user", "vip", "VIP"},
                      GreetingRow{"PhoneDigitsOnly", "8613800138000", "regular", "13800138000",
                                  "regular_user", "regular", "PRO"},
                      GreetingRow{"PlainName", "alice", "free", "alice", "free_user", "free",
                                  "FREE"},
                      GreetingRow{"UnknownTypeShowsFreeBadge", "carol", "trial", "carol",
                                  "trial_user", "free", "FREE"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MyAccountPageTest, EmbedsThePlansAndLeadsToAccountManagement)
{
    setMyAccountDeletionSwitch(true);
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->state().deletionEnabled);
    ASSERT_NE(page->deleteButton(), nullptr);
    EXPECT_EQ(page->deleteButton()->objectName(), QStringLiteral("delete_account_button"));
    EXPECT_EQ(page->deleteButton()->text(), translate(QStringLiteral("delete_account")));
    // The plans section lives as a page: it loads the accesses and lists them.
    ASSERT_TRUE(page->plansSection()->mounted());
    // The rows show once the section has laid them out, a turn or more after they exist.
    ASSERT_TRUE(waitUntil([&]() {
        const auto choices = page->plansSection()->choices();
        return !choices.isEmpty() && choices.first()->isVisible();
    }));
    EXPECT_GT(page->plansSection()->height(), 0);
    EXPECT_TRUE(page->planCard()->isVisible());

    // The switch is read once: a later configuration leaves the page as built.
    setMyAccountDeletionSwitch(false);
    processEvents();
    EXPECT_NE(page->deleteButton(), nullptr);

    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return ui->topPage() != page && ui->topPage(); }));
    EXPECT_EQ(ui->topPage()->route()->name(), QStringLiteral("accountManage"));
}

// The plans section is as tall as its rows once they are laid out, whenever that is, and
// again at another width: fitted only when the section refreshed, its rows stayed squeezed.
TEST_F(MyAccountPageTest, ThePlansSectionShowsItsRowsWhole)
{
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&]() {
        const auto choices = page->plansSection()->choices();
        return !choices.isEmpty() && choices.first()->isVisible();
    }));
    auto *host = page->findChild<QWidget *>(QStringLiteral("my_account_plans"));
    ASSERT_NE(host, nullptr);
    for (const int windowWidth : {420, 300}) {
        ui->window.resize(windowWidth, ui->window.height());
        processEvents();
        int labels = 0;
        for (QLabel *label : page->plansSection()->findChildren<QLabel *>()) {
            if (!label->isVisibleTo(host) || label->text().isEmpty())
                continue;
            ++labels;
            const QRect at(label->mapTo(host, QPoint(0, 0)), label->size());
            EXPECT_TRUE(host->rect().contains(at))
                << label->text().toStdString() << " window " << windowWidth;
            const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                          : label->sizeHint().height();
            EXPECT_GE(label->height(), needed)
                << label->text().toStdString() << " window " << windowWidth;
        }
        EXPECT_GT(labels, 0);
    }
}

TEST_F(MyAccountPageTest, SignedOutItAsksForAnAccount)
{
    openApp();
    ASSERT_TRUE(openAccountPage());
    EXPECT_TRUE(waitUntil([]() {
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("account_required_dialog") &&
                widget->isVisible())
                return true;
        return false;
    }));
}

struct PageShot {
    const char *name;
    const char *appKey;
    const char *type;
    bool deletion;
    const char *language = "en";
};

class MyAccountLook : public MyAccountPageTest, public ::testing::WithParamInterface<PageShot> {};

TEST_P(MyAccountLook, DrawsInTheWindow)
{
    const PageShot &c = GetParam();
    setMyAccountDeletionSwitch(c.deletion);
    storeDemoUser(demo::kDemoUserToken);
    drawnSetUp();
    UserModel *users = openApp(QString::fromLatin1(c.appKey));
    switchLanguageLive(*ui, QString::fromLatin1(c.language));
    // The switch brought the language's own configuration.
    setMyAccountDeletionSwitch(c.deletion);
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    // The section's own refresh of the user and the accesses first, then the plan type shown.
    ASSERT_TRUE(waitUntil([&]() {
        return !page->plansSection()->choices().isEmpty() && !page->plansSection()->reloading() &&
               !users->busy();
    }));
    showUser(users, QStringLiteral("demo"), QString::fromLatin1(c.type));
    ASSERT_EQ(page->badgeType(), QLatin1String(c.type));
    ASSERT_TRUE(waitUntil([&]() { return page->badge() && page->badge()->resolved(); }));
    EXPECT_TRUE(page->badge()->showsImage());
    processEvents();
    EXPECT_EQ(page->deleteButton() != nullptr, c.deletion);
    const QRect window(QPoint(0, 0), ui->window.size());
    for (QWidget *w :
         {static_cast<QWidget *>(page->greetingLabel()), static_cast<QWidget *>(page->editButton()),
          static_cast<QWidget *>(page->planLabel())})
        EXPECT_TRUE(window.contains(QRect(w->mapTo(&ui->window, QPoint(0, 0)), w->size())))
            << w->objectName().toStdString();
    EXPECT_GE(page->greetingLabel()->width(), page->greetingLabel()->sizeHint().width() / 2);
    saveScreenshot(&ui->window, QStringLiteral("my_account_") + QLatin1String(c.name));

    const QImage shot = ui->window.grab().toImage();
    expectLabelsReadable(&ui->window, page, shot);
    // One table: the label names the plan as its badge does (PRO, VIP, FREE), and says
    // what the user is rather than the badge's word again.
    const QString badgeWord =
        QString::fromLatin1(c.type) == QLatin1String("regular") ? QStringLiteral("PRO")
        : QString::fromLatin1(c.type) == QLatin1String("vip")   ? QStringLiteral("VIP")
                                                                : QStringLiteral("FREE");
    if (QLatin1String(c.language) == QLatin1String("en")) {
        EXPECT_TRUE(page->planLabel()->text().toUpper().startsWith(badgeWord))
            << page->planLabel()->text().toStdString();
        EXPECT_NE(page->planLabel()->text().toUpper(), badgeWord);
    } else if (badgeWord != QLatin1String("FREE")) {
        EXPECT_TRUE(page->planLabel()->text().startsWith(badgeWord))
            << page->planLabel()->text().toStdString();
    }
    // The account card's buttons show their labels whole ("My points", not "My poi…").
    for (PlanCardButton *button : page->findChildren<PlanCardButton *>()) {
        if (button->isVisibleTo(&ui->window)) {
            EXPECT_EQ(button->shownLabel(), button->content().label);
        }
    }
    if (c.deletion) {
        auto *del = page->deleteButton();
        ASSERT_NE(del, nullptr);
        const QRect area = areaIn(&ui->window, del, del->rect().adjusted(30, 8, -30, -8));
        const TextReading r = readText(shot, area);
        // Red, not the danger style's orange, with its text readable on it.
        const int hue = r.background.hslHue();
        EXPECT_TRUE(hue <= 8 || hue >= 350) << r.background.name().toStdString();
        EXPECT_GE(r.ratio(), 4.5) << r.ink.name().toStdString() << " on "
                                  << r.background.name().toStdString();
    }
    drawnTearDown();
}

INSTANTIATE_TEST_SUITE_P(
    Brands, MyAccountLook,
    ::testing::Values(PageShot{"product_free", "corvalen", "free", false},
                      PageShot{"product_vip_deletion", "corvalen", "vip", true},
                      PageShot{"second_brand_free_deletion", "ruvo", "free", true},
                      PageShot{"second_brand_vip", "ruvo", "vip", false},
                      PageShot{"product_regular_deletion_zh", "corvalen", "regular", true,
                               "zh_hans"},
                      PageShot{"second_brand_regular_zh", "ruvo", "regular", false, "zh_hans"}),
    [](const auto &info) { return std::string(info.param.name); });

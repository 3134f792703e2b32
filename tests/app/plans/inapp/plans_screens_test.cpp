// The plan screens of both brands as a person sees them: the home page's status card, the
// account card, the plan-expired dialog, my plans and the plan list. The grabs are kept
// under test-artefacts/plans; each test also checks that what it grabbed was drawn.
#include <QDir>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/foundation/brandtheme.h"
#include "app/plans/myplanspage.h"
#include "app/plans/plancards.h"
#include "app/plans/planexpired.h"
#include "app/plans/planlist.h"
#include "app/plans/state/storemodel.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace plans_screens_test {

// Draws the widget itself with its children, even where something else lies over it on the screen.
// An empty grab or a failed save fails the test, and a file of the same name is replaced.
void keepGrab(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace plans_screens_test

using namespace plans_screens_test;

class PlanScreens : public AccountFixture, public ::testing::WithParamInterface<const char *> {
protected:
    // The order counts: the user is stored, the app starts with it, and the refresh then replaces
    // its data with the service's answer. The tests begin once that has been handled.
    UserModel *open()
    {
        storeDemoUser(demo::kDemoUserToken);
        UserModel *users = openApp(QString::fromLatin1(GetParam()));
        // The demo user as the service has it (data left, its plan's order).
        RefreshUserOptions o;
        o.withDevices = true;
        runTask(users->refreshUserStatus(o));
        processEvents();
        return users;
    }
    QString brand() const { return QString::fromLatin1(GetParam()); }
};

TEST_P(PlanScreens, HomeStatusCardAndAccountCard)
{
    UserModel *users = open();
    auto *card = ui->window.findChild<PlanStatusCard *>();
    ASSERT_NE(card, nullptr);
    // The last day, so that the countdown shows.
    UserRecord u = *users->user();
    // 2 h, 5 min and 10 s. The 10 spare seconds keep the text at "2:05:" while the test runs;
    // without them the first tick would turn it to "2:04:".
    u.endTime = QDateTime::currentDateTime().addSecs(2 * 3600 + 5 * 60 + 10);
    users->setUser(u);
    processEvents();
    EXPECT_TRUE(card->timeText().startsWith(QLatin1String("2:05:")))
        << card->timeText().toStdString();
    EXPECT_TRUE(card->isVisible());
    // The stored user had no data left, which turned the card to its data view.
    ASSERT_TRUE(card->showData());
    // Grabbed before the click below, which turns the card from its data to its time view.
    keepGrab(card, QStringLiteral("status_card_data_") + brand());
    card->button()->click();
    processEvents();
    ASSERT_FALSE(card->showData());
    keepGrab(&ui->window, QStringLiteral("home_status_card_") + brand());
    keepGrab(card, QStringLiteral("status_card_") + brand());

    // A child of the root, which will delete it. It sits in no layout, so it is placed by hand and
    // raised above the page.
    auto *account = new AccountPlanCard(ui->root);
    account->setUserModel(users);
    account->setGeometry(16, 300, 388, 64);
    account->show();
    account->raise();
    processEvents();
    EXPECT_FALSE(account->planButton()->content().value.isEmpty());
    keepGrab(account, QStringLiteral("account_plan_card_") + brand());
}

TEST_P(PlanScreens, PlanExpiredDialog)
{
    open();
    // Spawned so that the test can go on while the dialog is open. With false as the second
    // argument, the guest title is expected below.
    corvalen::toolkit::spawn(planExpiredDialog(navigatorKey().currentContext(), false));
    AlertDialogBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        // The cast gives null as long as another page is on top, so the wait ends when the
        // dialog's route has become the current one.
        return (box = qobject_cast<AlertDialogBox *>(
                    ui->root->rootNavigator()->currentRoute()->page())) != nullptr;
    }));
    processEvents();
    EXPECT_EQ(box->options().title, translate(QStringLiteral("guest_plan_expired_title")));
    keepGrab(&ui->window, QStringLiteral("plan_expired_dialog_") + brand());
}

TEST_P(PlanScreens, MyPlans)
{
    open();
    goToRoute(navigatorKey().currentContext(), QStringLiteral("myPlans"));
    MyPlansPage *page = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (page = qobject_cast<MyPlansPage *>(ui->topPage())) != nullptr; }));
    // Three choices could be there while a reload still runs, and the grab would then show the
    // page in between.
    ASSERT_TRUE(waitUntil([&]() { return page->choices().size() == 3 && !page->reloading(); }));
    processEvents();
    processEvents();
    keepGrab(&ui->window, QStringLiteral("my_plans_") + brand());
}

TEST_P(PlanScreens, PlanList)
{
    open();
    StoreModel *store = ui->root->models()->lookup<StoreModel>();
    ASSERT_NE(store, nullptr);
    QString kind = QStringLiteral("buy");
    QString token = QString::fromLatin1(demo::kDemoUserToken);
    runTask(store->loadPlans(kind, token));
    ASSERT_EQ(store->regularPlans().size(), 3);
    auto *tabs = new QTabWidget(ui->root);
    std::optional<PlanPrice> selected;
    // Null until both lists are made below. The selection callback uses both entries, so it must
    // not run before that.
    PlanList *lists[2] = {};
    // The options refer to themselves through the selection callback.
    std::function<PlanListOptions(const QString &)> named;
    // Reads `selected` at each call, so the callback stores the new plan first and then asks for
    // options again.
    named = [&](const QString &type) {
        PlanListOptions o;
        o.type = type;
        o.selected = selected;
        o.onSelect = [&](const std::optional<PlanPrice> &plan) {
            selected = plan;
            lists[0]->setOptions(named(QStringLiteral("regular")));
            lists[1]->setOptions(named(QStringLiteral("vip")));
        };
        return o;
    };
    lists[0] = new PlanList(named(QStringLiteral("regular")));
    lists[1] = new PlanList(named(QStringLiteral("vip")));
    tabs->addTab(lists[0], translate(QStringLiteral("plan")));
    tabs->addTab(lists[1], QStringLiteral("VIP"));
    tabs->setGeometry(ui->root->rect());
    // The tabs lie over the app's page, which would show through an unfilled background. The fill
    // uses the palette's Window colour, set to the brand's panel colour below.
    tabs->setAutoFillBackground(true);
    QPalette panel = tabs->palette();
    panel.setColor(QPalette::Window, QColor::fromRgba(brandTheme()->panel()));
    tabs->setPalette(panel);
    tabs->show();
    tabs->raise();
    // No pid and no selection is given, so what arrives here is the list's own proposal; it comes
    // after the lists are shown, hence the wait.
    ASSERT_TRUE(waitUntil([&]() { return selected.has_value(); }));
    processEvents();
    EXPECT_TRUE(selected->recommended);
    keepGrab(&ui->window, QStringLiteral("plan_list_regular_") + brand());
    tabs->setCurrentIndex(1);
    processEvents();
    keepGrab(&ui->window, QStringLiteral("plan_list_vip_") + brand());
}

// The brand's key is the parameter; it opens the app in that brand and ends the name of each grab.
INSTANTIATE_TEST_SUITE_P(Brands, PlanScreens, ::testing::Values("corvalen", "ruvo"));

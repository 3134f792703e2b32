// Navigation by route name on a real app root: spellings and their params, the stack
// shapes of push, replace and go, the actions that are no pages, and names opened as
// links through the host's URL launcher.
#include <QDateTime>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/accountmanagepage.h"
#include "app/account/state/usermodel.h"
#include "app/connection/networkrepair.h"
#include "app/connection/nodelistpage.h"
#include "app/content/faqpage.h"
#include "app/content/sharehistorypage.h"
#include "app/content/topsites.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/foundation/userrecord.h"
#include "app/plans/planupgradepage.h"
#include "app/plans/storepage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/shell/launcherfixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/modelscope.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

// Calls goToRoute and openStoreOrShare on the page that is on top of a running app, then reads the
// outcome where it shows: the shell stack, the router's location, dialogs on the root navigator,
// logged events and the links the fake launcher took. The helper go() makes the call and runs one
// pass of the event loop; settle() and waitUntil() cover effects that need more turns. The table
// suites derive from this fixture and take their rows as parameters. Tests that pick a brand set
// m_appKey before their first call of app(), and those that sign a user in store the record before
// it too.
class GoToRoute : public LauncherFixture {
protected:
    void TearDown() override
    {
        // The handlers and the repair timings are set through free functions and do not belong to
        // the fixture, so a test's own would stay in force for the next one. The handlers of the
        // later-features test also hold a reference to a local list that is gone once the test
        // body ends.
        setPseudoRouteHandlers({});
        setRepairTimingsForTesting({});
        LauncherFixture::TearDown();
    }

    // Null when the page on top is of another class, so a caller has to check before reading
    // through it.
    RoutePage *top() { return qobject_cast<RoutePage *>(app().topPage()); }
    // The top page is looked up anew on each call, so a second go() navigates from the page the
    // first one opened. Anything that needs more than the one pass of events has to be waited for
    // by the test.
    void go(const QString &name, QVariantMap params = {}, GoToRouteOptions o = {})
    {
        goToRoute(app().topPage(), name, std::move(params), o);
        processEvents();
    }
    // The other options keep their defaults. Link fallback is therefore still on, which the test
    // that replaces with a link depends on.
    static GoToRouteOptions replacing()
    {
        GoToRouteOptions o;
        o.replace = true;
        return o;
    }
    // Waits for the launcher's answers and what follows them.
    void settle()
    {
        // One pass may only queue the next step, so a chain of replies needs several. This helps
        // most before checking that something did not happen, where waitUntil() has no condition
        // to wait for.
        for (int i = 0; i < 5; ++i)
            processEvents();
    }
    static bool hasLabel(const QWidget *w, const QString &text)
    {
        // The search goes through nested children as well, and the text has to match in full.
        for (const QLabel *label : w->findChildren<QLabel *>())
            if (label->text() == text)
                return true;
        return false;
    }
    // The dialog on top of the root navigator that is not the busy popup.
    AlertDialogBox *shownAlert()
    {
        // The busy popup is found as an AlertDialogBox too, so without the cast a wait for a
        // dialog could end on it. With no dialog at all, box is null and so is the result.
        auto *box = rootTop<AlertDialogBox>();
        return qobject_cast<LoadingPopupView *>(box) ? nullptr : box;
    }
};

struct SpellingCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores
    // and wants no duplicates. That is why a dash in a spelling is written out as "Dash" here.
    const char *label;
    QString name;
    QVariantMap params;
    // The route the spelling stands for. For accountManage, planUpgrade and shareHistory the stack
    // shows a different name, which the test body writes out itself.
    QString route;
    QVariantMap expectedArgs; // the entries the page must receive
};

class GoToRouteSpellings : public GoToRoute, public ::testing::WithParamInterface<SpellingCase> {};

// Each branch recognises one page class, checks that the row expected that page, and returns. A
// spelling that opens the wrong page thus fails on the route comparison in the branch of the page
// that did open. For example "nodes-vip" ends in the NodeListPage branch, where type must be "vip"
// and tier must be 2.
TEST_P(GoToRouteSpellings, OpenTheRouteWithItsParams)
{
    const SpellingCase &c = GetParam();
    go(c.name, c.params);
    if (auto *sites = qobject_cast<TopSitesPage *>(app().topPage())) {
        EXPECT_EQ(c.route, QStringLiteral("topSites"));
        // A page opened by name must not take itself for one that a connection opened.
        EXPECT_FALSE(sites->openedOnConnect());
        EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), c.route}));
        return;
    }
    if (auto *store = qobject_cast<StorePage *>(app().topPage())) {
        EXPECT_EQ(c.route, QStringLiteral("store"));
        // Only the keys listed in the row are compared, so the page may hold more. A key the page
        // lacks reads as an invalid QVariant and fails against the expected value; the streamed
        // key tells which one it was.
        for (auto it = c.expectedArgs.cbegin(); it != c.expectedArgs.cend(); ++it)
            EXPECT_EQ(store->arguments().value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), c.route}));
        return;
    }
    if (qobject_cast<AccountManagePage *>(app().topPage())) {
        EXPECT_EQ(c.route, QStringLiteral("accountManage"));
        // This page stands in the stack as account_manage_page, so c.route cannot be used for the
        // comparison.
        EXPECT_EQ(shellStack(),
                  (QStringList{QStringLiteral("home"), QStringLiteral("account_manage_page")}));
        return;
    }
    if (auto *nodes = qobject_cast<NodeListPage *>(app().topPage())) {
        EXPECT_EQ(c.route, QStringLiteral("nodes"));
        for (auto it = c.expectedArgs.cbegin(); it != c.expectedArgs.cend(); ++it)
            EXPECT_EQ(nodes->arguments().value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), c.route}));
        return;
    }
    if (auto *faq = qobject_cast<FaqPage *>(app().topPage())) {
        EXPECT_EQ(c.route, QStringLiteral("faq"));
        EXPECT_EQ(faq->titleArgument(), c.expectedArgs.value(QStringLiteral("title")).toString());
        EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), c.route}));
        return;
    }
    // Nobody is signed in: the page asks for an account over itself.
    if (qobject_cast<PlanUpgradePage *>(app().router().shellNavigator()->currentRoute()->page())) {
        EXPECT_EQ(c.route, QStringLiteral("planUpgrade"));
        EXPECT_EQ(shellStack(),
                  (QStringList{QStringLiteral("home"), QStringLiteral("plan_upgrade_page")}));
        return;
    }
    // Read from the shell navigator's current route, like the upgrade page, so that something laid
    // over the page does not hide it.
    if (qobject_cast<ShareHistoryPage *>(app().router().shellNavigator()->currentRoute()->page())) {
        EXPECT_EQ(c.route, QStringLiteral("shareHistory"));
        EXPECT_EQ(shellStack(),
                  (QStringList{QStringLiteral("home"), QStringLiteral("share_history_page")}));
        return;
    }
    // An assertion that ends the test, because the checks after it read through the pointer.
    ASSERT_NE(top(), nullptr) << "no route page for " << c.name.toStdString();
    EXPECT_EQ(top()->routeName(), c.route);
    for (auto it = c.expectedArgs.cbegin(); it != c.expectedArgs.cend(); ++it)
        EXPECT_EQ(top()->arguments().value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), c.route}));
    // A name that is not taken for a route is tried as a link, so an empty list shows the spelling
    // was recognised.
    EXPECT_TRUE(m_launcher->launched.isEmpty());
}

// Used both as the arguments the store rows expect and as the params handed to openStoreOrShare.
const QVariantMap kVip{{QStringLiteral("type"), QStringLiteral("vip")}};
// Given by the caller together with a vip spelling, to see which of the two types wins.
const QVariantMap kRegular{{QStringLiteral("type"), QStringLiteral("regular")}};

// What the caller passes wins over what the spelling implies, and the tier follows the type that
// results. "nodes-vip" alone gives type vip and tier 2, while "nodesVip" called with type regular
// keeps regular and must give tier 1. A change that took the tier from the spelling would break
// that row.
INSTANTIATE_TEST_SUITE_P(
    Table, GoToRouteSpellings,
    ::testing::Values(
        SpellingCase{
            "nodesDashVip",
            QStringLiteral("nodes-vip"),
            {},
            QStringLiteral("nodes"),
            {{QStringLiteral("type"), QStringLiteral("vip")}, {QStringLiteral("tier"), 2}}},
        SpellingCase{"nodesvip",
                     QStringLiteral("nodesvip"),
                     {},
                     QStringLiteral("nodes"),
                     {{QStringLiteral("tier"), 2}}},
        SpellingCase{
            "nodesVipKeepsCallerParams",
            QStringLiteral("nodesVip"),
            kRegular,
            QStringLiteral("nodes"),
            {{QStringLiteral("type"), QStringLiteral("regular")}, {QStringLiteral("tier"), 1}}},
        SpellingCase{"nodesRegular",
                     QStringLiteral("nodesRegular"),
                     {},
                     QStringLiteral("nodes"),
                     {{QStringLiteral("tier"), 1}}},
        SpellingCase{"nodesregular",
                     QStringLiteral("nodesregular"),
                     {},
                     QStringLiteral("nodes"),
                     {{QStringLiteral("tier"), 1}}},
        SpellingCase{"nodesDashRegular",
                     QStringLiteral("nodes-regular"),
                     {},
                     QStringLiteral("nodes"),
                     {{QStringLiteral("tier"), 1}}},
        SpellingCase{"storeVip", QStringLiteral("storeVip"), {}, QStringLiteral("store"), kVip},
        SpellingCase{"storevip", QStringLiteral("storevip"), {}, QStringLiteral("store"), kVip},
        SpellingCase{
            "storeDashVip", QStringLiteral("store-vip"), {}, QStringLiteral("store"), kVip},
        SpellingCase{"storeVipKeepsCallerParams",
                     QStringLiteral("store-vip"),
                     {{QStringLiteral("coupon"), QStringLiteral("C1")}},
                     QStringLiteral("store"),
                     {{QStringLiteral("coupon"), QStringLiteral("C1")}}},
        SpellingCase{"accountmanage",
                     QStringLiteral("accountmanage"),
                     {},
                     QStringLiteral("accountManage"),
                     {}},
        SpellingCase{"accountDashManage",
                     QStringLiteral("account-manage"),
                     {},
                     QStringLiteral("accountManage"),
                     {}},
        SpellingCase{
            "planupgrade", QStringLiteral("planupgrade"), {}, QStringLiteral("planUpgrade"), {}},
        SpellingCase{"planDashUpgrade",
                     QStringLiteral("plan-upgrade"),
                     {},
                     QStringLiteral("planUpgrade"),
                     {}},
        SpellingCase{
            "sharehistory", QStringLiteral("sharehistory"), {}, QStringLiteral("shareHistory"), {}},
        SpellingCase{"shareDashHistory",
                     QStringLiteral("share-history"),
                     {},
                     QStringLiteral("shareHistory"),
                     {}},
        SpellingCase{"topsites", QStringLiteral("topsites"), {}, QStringLiteral("topSites"), {}},
        SpellingCase{
            "topDashSites", QStringLiteral("top-sites"), {}, QStringLiteral("topSites"), {}},
        SpellingCase{"plainNameWithParams",
                     QStringLiteral("faq"),
                     {{QStringLiteral("title"), QStringLiteral("Help")}},
                     QStringLiteral("faq"),
                     {{QStringLiteral("title"), QStringLiteral("Help")}}}),
    [](const ::testing::TestParamInfo<SpellingCase> &i) { return std::string(i.param.label); });

// The depth of the stack tells the three modes apart. Two pushes over home give three entries, a
// replace swaps the last one and leaves three, and go drops what lay over home, which leaves home
// and faq.
TEST_F(GoToRoute, PushReplaceAndGoShapeTheStack)
{
    go(QStringLiteral("store"));
    go(QStringLiteral("setting"));
    EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), QStringLiteral("store"),
                                         QStringLiteral("setting")}));
    go(QStringLiteral("about"), {}, replacing());
    EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), QStringLiteral("store"),
                                         QStringLiteral("about")}));
    GoToRouteOptions goTo;
    goTo.go = true;
    go(QStringLiteral("faq"), {}, goTo);
    EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), QStringLiteral("faq")}));
    EXPECT_EQ(app().router().location(), QStringLiteral("/faq"));
}

// An ordinary replace would turn home, store, setting into home, store, home. The home name has to
// clear the stack down to its single first page even with replace set.
TEST_F(GoToRoute, HomeAlwaysGoesEvenWhenAskedToReplace)
{
    go(QStringLiteral("store"));
    go(QStringLiteral("setting"));
    go(QStringLiteral("home"), {}, replacing());
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
    EXPECT_EQ(app().router().location(), QStringLiteral("/"));
}

TEST_F(GoToRoute, NamesThatAreNoRouteOpenAsLinksUnlessLinksAreOff)
{
    // Route names are matched by case, so NODES is not the nodes page, and init cannot be opened
    // by name either. Both must leave the stack, the location and the launcher untouched.
    go(QStringLiteral("NODES"));
    go(QStringLiteral("init"));
    settle();
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
    EXPECT_EQ(app().router().location(), QStringLiteral("/"));
    EXPECT_TRUE(m_launcher->launched.isEmpty());

    // Params passed along with a link are not added to it: the launched address keeps its own b=1
    // and gains no k.
    go(QStringLiteral("https://example.org/a?b=1"), {{QStringLiteral("k"), 1}});
    GoToRouteOptions noLinks;
    noLinks.linkFallback = false;
    go(QStringLiteral("https://example.org/b"), {}, noLinks);
    // Waits for the first link to arrive; the settle() after it gives the second one time to show
    // up if it were launched in spite of linkFallback being off.
    ASSERT_TRUE(waitUntil([&] { return !m_launcher->launched.isEmpty(); }));
    settle();
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://example.org/a?b=1")});
    // The event carries the address without its query, so "a?b=1" is logged as "a". A count of one
    // also shows that the link with fallback off logged nothing.
    const auto events = eventsNamed(QStringLiteral("launch_url_route"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters,
              (QVariantMap{{QStringLiteral("url"), QStringLiteral("https://example.org/a")}}));
    EXPECT_TRUE(eventsNamed(QStringLiteral("launch_url")).empty());
}

// Each replace takes one page off: home, store, setting becomes two entries after the link and one
// after the unknown name. The pop does not depend on a launch, as the launcher's list still holds
// one link at the end.
TEST_F(GoToRoute, ALinkOpenedWithReplacePopsThePageThatAskedAndAnUnknownNameToo)
{
    go(QStringLiteral("store"));
    go(QStringLiteral("setting"));
    go(QStringLiteral("https://example.org/x"), {}, replacing());
    ASSERT_TRUE(waitUntil([&] { return shellStack().size() == 2; }));
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://example.org/x")});
    go(QStringLiteral("noSuchRoute"), {}, replacing());
    ASSERT_TRUE(waitUntil([&] { return shellStack().size() == 1; }));
    EXPECT_EQ(launched().size(), 1);
}

TEST_F(GoToRoute, AnAbsentOrRemovedContextDoesNothing)
{
    // Had this call pushed a store page, one would be left over after the pop further down, and
    // the stack check at the end would find it.
    goToRoute(nullptr, QStringLiteral("store"));
    go(QStringLiteral("store"));
    // The pointer turns null if the page is deleted, which lets the test accept both outcomes of
    // the pop: a page already destroyed, or one that lives on unmounted.
    QPointer<corvalen::toolkit::Page> store = app().topPage();
    app().router().pop();
    processEvents();
    ASSERT_TRUE(store.isNull() || !store->mounted());
    if (store) {
        // One call for each kind of target: a page, a link and an action that shows a dialog. The
        // three checks at the end look for the trace each would leave.
        goToRoute(store, QStringLiteral("setting"));
        goToRoute(store, QStringLiteral("https://example.org/"));
        goToRoute(store, QStringLiteral("notice"));
    }
    settle();
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
    EXPECT_TRUE(m_launcher->launched.isEmpty());
    EXPECT_EQ(rootTop<AlertDialogBox>(), nullptr);
}

struct LogoutCase {
    const char *label;
    bool replace;
    // The shell stack once the sign-out is over, starting from home with the account page on top.
    QStringList stackAfter;
};

class GoToRouteLogout : public GoToRoute, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(GoToRouteLogout, SignsOutAtTheServiceThenPopsOnlyWithReplace)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    // The record names this device's token, which the sign-out has the service delete.
    UserRecord user = userRecord(
        QStringLiteral("10001"), QStringLiteral("demo"), token,
        Json{{"status", "ok"},
             {"token", {{"id", demo::kDemoOwnTokenId}, {"token", demo::kDemoUserToken}}}});
    user.type = QStringLiteral("vip");
    user.endTime = QDateTime::currentDateTime().addDays(30);
    // The record is stored before the test first asks for app(), so that the user model finds it
    // when it loads; whenReady() below waits for that. A write that yields no result counts as
    // failed.
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                    QString::fromStdString(userToJson(user).dump())))
                    .value_or(false));
    UserModel *users = corvalen::toolkit::readModel<UserModel>(app().root);
    ASSERT_NE(users, nullptr);
    ASSERT_TRUE(runTask(users->whenReady()));
    ASSERT_TRUE(users->user());

    go(QStringLiteral("accountManage"));
    GoToRouteOptions o;
    o.replace = GetParam().replace;
    go(QStringLiteral("logout"), {}, o);
    auto &accounts = demo::DemoAccounts::of(m_demo);
    const QString deletePath = QStringLiteral("/api/v3/user/token/delete");
    // In the row without replace the stack already has its final shape, so there the wait is
    // really for the request. With replace both parts have to come true.
    ASSERT_TRUE(waitUntil([&] {
        return !accounts.requestsTo(deletePath).isEmpty() && shellStack() == GetParam().stackAfter;
    }));
    EXPECT_EQ(accounts.requestsTo(deletePath).first().value(QStringLiteral("token")).toString(),
              token);
    EXPECT_TRUE(accounts.isRevoked(token));
    EXPECT_FALSE(users->user());
    settle();
    // Checked a second time after more passes, so that a pop arriving late is noticed in the row
    // that must keep the page.
    EXPECT_EQ(shellStack(), GetParam().stackAfter);
    EXPECT_TRUE(m_launcher->launched.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoToRouteLogout,
    ::testing::Values(LogoutCase{"replacePops", true, {QStringLiteral("home")}},
                      LogoutCase{"pushKeeps",
                                 false,
                                 {QStringLiteral("home"), QStringLiteral("account_manage_page")}}),
    [](const ::testing::TestParamInfo<LogoutCase> &i) { return std::string(i.param.label); });

// From an outside link the sign-out waits for the user's yes.
TEST_F(GoToRoute, ASignOutFromAnOutsideLinkSignsOutOnlyOnAYes)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    UserRecord user = userRecord(
        QStringLiteral("10001"), QStringLiteral("demo"), token,
        Json{{"status", "ok"},
             {"token", {{"id", demo::kDemoOwnTokenId}, {"token", demo::kDemoUserToken}}}});
    user.type = QStringLiteral("vip");
    user.endTime = QDateTime::currentDateTime().addDays(30);
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                    QString::fromStdString(userToJson(user).dump())))
                    .value_or(false));
    UserModel *users = corvalen::toolkit::readModel<UserModel>(app().root);
    ASSERT_NE(users, nullptr);
    ASSERT_TRUE(runTask(users->whenReady()));
    ASSERT_TRUE(users->user());
    auto &accounts = demo::DemoAccounts::of(m_demo);
    const QString deletePath = QStringLiteral("/api/v3/user/token/delete");

    GoToRouteOptions o;
    // This flag is what brings up the question; the table above signs out with it unset and
    // answers no dialog.
    o.fromOutsideLink = true;
    go(QStringLiteral("logout"), {}, o);
    ASSERT_TRUE(waitUntil([&] { return rootTop<ConfirmDialog>() != nullptr; }));
    // Used only up to the click on cancel, which closes the dialog. The second round looks the
    // dialog up again.
    ConfirmDialog *ask = rootTop<ConfirmDialog>();
    EXPECT_EQ(ask->objectName(), QStringLiteral("logout_link_dialog"));
    auto *message = ask->findChild<QLabel *>(QStringLiteral("logout_link_message"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(QStringLiteral("sign you out")))
        << message->text().toStdString();
    QTest::mouseClick(ask->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(users->user()) << "a no keeps the user";
    EXPECT_TRUE(accounts.requestsTo(deletePath).isEmpty());

    // The same request once more: an earlier no is not remembered, and the question comes back.
    go(QStringLiteral("logout"), {}, o);
    ASSERT_TRUE(waitUntil([&] { return rootTop<ConfirmDialog>() != nullptr; }));
    QTest::mouseClick(rootTop<ConfirmDialog>()->confirmButton(), Qt::LeftButton);
    // Waits for both halves of the sign-out, the request at the service and the user leaving the
    // local model.
    ASSERT_TRUE(
        waitUntil([&] { return !accounts.requestsTo(deletePath).isEmpty() && !users->user(); }));
}

struct ToursCase {
    const char *label;
    const char *spelling;
    // Chooses the button that is clicked, and with it which half of the checks applies.
    bool confirm;
    const char *brand;
};

class GoToRouteToursReset : public GoToRoute, public ::testing::WithParamInterface<ToursCase> {};

TEST_P(GoToRouteToursReset, OnlyAConfirmationForgetsTheToursAndGoesHome)
{
    const ToursCase &c = GetParam();
    // Set before the app is first asked for. It also ends the screenshot's name, which keeps the
    // pictures of the two brands apart.
    m_appKey = QString::fromLatin1(c.brand);
    // Puts an entry in the store, so that its absence afterwards proves the reset and its presence
    // proves the cancel.
    ASSERT_TRUE(runTask(m_store->setString(QStringLiteral("tours"), QStringLiteral("[\"home\"]")))
                    .value_or(false));
    // Gives the action a page to leave: a yes must end on home alone, a no must keep home and
    // setting.
    go(QStringLiteral("setting"));
    go(QString::fromLatin1(c.spelling));
    ASSERT_TRUE(waitUntil([&] { return rootTop<ConfirmDialog>() != nullptr; }));
    ConfirmDialog *dialog = rootTop<ConfirmDialog>();
    EXPECT_TRUE(hasLabel(dialog, QStringLiteral("Show the guides again")));
    auto *message = dialog->findChild<QLabel *>(QStringLiteral("tours_reset_message"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->font().bold());
    EXPECT_EQ(message->font().pixelSize(), 16);
    ASSERT_NE(dialog->cancelButton(), nullptr);
    saveScreenshot(&app().window, QStringLiteral("gotoroute_tours_reset_") + m_appKey);

    // The dialog pointer is not used after this click, since either button closes the dialog.
    QTest::mouseClick(c.confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return rootTop<ConfirmDialog>() == nullptr; }));
    if (c.confirm) {
        // The checks that follow run as soon as the event shows up, without settling, so the tours
        // must be forgotten and the stack cleared by the time it can be seen.
        ASSERT_TRUE(waitUntil([&] { return !eventsNamed(QStringLiteral("tours_reset")).empty(); }));
        EXPECT_FALSE(m_store->containsKey(QStringLiteral("tours")));
        EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
        EXPECT_TRUE(eventsNamed(QStringLiteral("tours_reset")).front().parameters.isEmpty());
    } else {
        // A cancel leaves no event to wait for, so a few passes give a mistaken reset the time to
        // show.
        settle();
        EXPECT_TRUE(m_store->containsKey(QStringLiteral("tours")));
        EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), QStringLiteral("setting")}));
        EXPECT_TRUE(eventsNamed(QStringLiteral("tours_reset")).empty());
    }
    EXPECT_TRUE(m_launcher->launched.isEmpty());
}

// Three spellings go through the confirmation and a fourth through the cancel, so each row covers
// a spelling as well as an answer.
INSTANTIATE_TEST_SUITE_P(
    Table, GoToRouteToursReset,
    ::testing::Values(ToursCase{"confirmed", "toursReset", true, "corvalen"},
                      ToursCase{"confirmedTourDashReset", "tour-reset", true, "corvalen"},
                      ToursCase{"confirmedToursreset", "toursreset", true, "corvalen"},
                      ToursCase{"cancelledSecondBrand", "tourReset", false, "ruvo"}),
    [](const ::testing::TestParamInfo<ToursCase> &i) { return std::string(i.param.label); });

TEST_F(GoToRoute, RepairNetworkRepairsOnlyOnTrue)
{
    // Two attempts 100 ms apart keep the repair short. TearDown() puts the usual timings back.
    setRepairTimingsForTesting({.attempts = 2, .interval = std::chrono::milliseconds(100)});
    go(QStringLiteral("repairNetwork"));
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->options().title, QStringLiteral("Repair your network?"));
    ASSERT_NE(shownAlert()->closeButton(), nullptr);
    QTest::mouseClick(shownAlert()->closeButton(), Qt::LeftButton);
    // Asks for any AlertDialogBox and not for shownAlert(), so a busy popup left on the root
    // navigator would keep this wait going too.
    ASSERT_TRUE(waitUntil([&] { return rootTop<AlertDialogBox>() == nullptr; }));
    settle();
    EXPECT_TRUE(eventsNamed(QStringLiteral("repair_network")).empty());

    go(QStringLiteral("repairNetwork"));
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }));
    QTest::mouseClick(shownAlert()->primaryButton(), Qt::LeftButton);
    // The demo answers the first probe: the repair ends with its success dialog.
    ASSERT_TRUE(waitUntil([&] {
        // The title is needed because the question may still be on top just after the click. While
        // the busy popup is there, shownAlert() is null and the wait goes on.
        return shownAlert() && shownAlert()->options().title == QStringLiteral("Network repaired");
    }));
    // Counts over the whole test: the closed question added no event and the accepted one added
    // exactly one.
    EXPECT_EQ(eventsNamed(QStringLiteral("repair_network")).size(), 1u);
}

struct NoticeCase {
    const char *label;
    const char *homePopup;
    const char *shopPopup;
    // The paragraphs the dialog must show, in this order.
    QStringList paragraphs;
    const char *brand;
};

class GoToRouteNotice : public GoToRoute, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(GoToRouteNotice, ShowsTheConfiguredNoticesOrSaysThereAreNone)
{
    const NoticeCase &c = GetParam();
    m_appKey = QString::fromLatin1(c.brand);
    // Every row sets both texts, so none left by an earlier row can appear. They have to be in
    // place before the action runs, because the dialog is built from them.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"home_popup", c.homePopup}, {"shop_popup", c.shopPopup}}}},
        QStringLiteral("en"));
    go(QStringLiteral("notice"));
    ASSERT_TRUE(waitUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->options().title, QStringLiteral("Notices"));
    EXPECT_EQ(shownAlert()->paragraphTexts(), c.paragraphs);
    // Logged once in every row, including the one that only says there are no notices.
    EXPECT_EQ(eventsNamed(QStringLiteral("show_all_notices")).size(), 1u);
    // The label is part of the file name because two rows share a brand and would otherwise write
    // the same picture.
    saveScreenshot(&app().window, QStringLiteral("gotoroute_notice_") + QLatin1String(c.label) +
                                      QLatin1Char('_') + m_appKey);
}

// Each notice gets a paragraph of its own, with the home text ahead of the shop text, as the first
// row shows.
INSTANTIATE_TEST_SUITE_P(
    Table, GoToRouteNotice,
    ::testing::Values(
        NoticeCase{
            "both",
            "Maintenance tonight.",
            "Half price on yearly plans.",
            {QStringLiteral("Maintenance tonight."), QStringLiteral("Half price on yearly plans.")},
            "corvalen"},
        NoticeCase{"shopOnly",
                   "",
                   "Half price on yearly plans.",
                   {QStringLiteral("Half price on yearly plans.")},
                   "ruvo"},
        NoticeCase{"none", "", "", {QStringLiteral("There are no notices right now.")}, "ruvo"}),
    [](const ::testing::TestParamInfo<NoticeCase> &i) { return std::string(i.param.label); });

TEST_F(GoToRoute, LaterFeatureActionsRunTheirHandlersAndNeverOpenAsLinks)
{
    // With no handlers set, these names must still be known as actions and must not fall through
    // to the launcher.
    go(QStringLiteral("deleteAccount"));
    go(QStringLiteral("backup-domain"));
    settle();
    EXPECT_TRUE(m_launcher->launched.isEmpty());

    QStringList ran;
    PseudoRouteHandlers handlers;
    handlers.backupDomain = [&ran](const QWidget *context) {
        // A missing context would add an entry other than "backup" and so fail the comparison of
        // the list below.
        ran << (context ? QStringLiteral("backup") : QString());
    };
    handlers.deleteAccount = [&ran](const QWidget *context) {
        ran << (context ? QStringLiteral("delete") : QString());
    };
    setPseudoRouteHandlers(std::move(handlers));
    go(QStringLiteral("backupDomain"));
    go(QStringLiteral("backupdomain"));
    go(QStringLiteral("deleteAccount"));
    // Compared without settling: the handlers have to run within the call or the single pass that
    // go() makes. Two spellings lead to the same backup handler, hence the two entries.
    EXPECT_EQ(ran, (QStringList{QStringLiteral("backup"), QStringLiteral("backup"),
                                QStringLiteral("delete")}));
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
}

struct StoreOrShareCase {
    const char *label;
    // What the dialog returned. Its type matters as well as its value.
    QVariant result;
    QStringList stack;
};

class OpenStoreOrShare : public GoToRoute,
                         public ::testing::WithParamInterface<StoreOrShareCase> {};

TEST_P(OpenStoreOrShare, PushesWhatTheDialogChose)
{
    // The params are meant for the store; the check below looks for type vip on that page only.
    openStoreOrShare(app().topPage(), GetParam().result, kVip);
    settle();
    EXPECT_EQ(shellStack(), GetParam().stack);
    // Keeps the argument check to the row that ends on the store.
    if (GetParam().stack.size() > 1 && GetParam().stack.last() == QStringLiteral("store")) {
        auto *store = qobject_cast<StorePage *>(app().topPage());
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->arguments().value(QStringLiteral("type")),
                  QVariant(QStringLiteral("vip")));
    }
}

// Only a true boolean opens the store and only the text "share" opens the share page. The
// otherText row guards the difference: Qt converts a text such as "buy" to true, so a plain
// toBool() would wrongly open the store for it, and for "share" too. An invalid QVariant, from a
// dialog that was closed, opens nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenStoreOrShare,
    ::testing::Values(
        StoreOrShareCase{"buy", QVariant(true), {QStringLiteral("home"), QStringLiteral("store")}},
        StoreOrShareCase{"share",
                         QVariant(QStringLiteral("share")),
                         {QStringLiteral("home"), QStringLiteral("share")}},
        StoreOrShareCase{"declined", QVariant(false), {QStringLiteral("home")}},
        StoreOrShareCase{"closed", QVariant(), {QStringLiteral("home")}},
        StoreOrShareCase{"otherText", QVariant(QStringLiteral("buy")), {QStringLiteral("home")}}),
    [](const ::testing::TestParamInfo<StoreOrShareCase> &i) { return std::string(i.param.label); });

} // namespace

// Points redemption from the share page against the demo service: the press checks, the
// confirmation by plan type, what is sent and in which order, the dialog of each outcome,
// success also when the refresh after an accepted redemption fails, one redemption at a
// time, the end of the busy state whatever the model does, and the dialogs of both brands
// as grabs under test-artefacts/content.
#include <QAbstractButton>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/content/pointsredeem.h"
#include "app/content/sharepage.h"
#include "app/content/state/actioncontentseams.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/points.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace pointsredeem_test {

// The demo's point plans: 301 costs 500 of the score, 302 more than the demo user has.
constexpr char kAffordablePid[] = "301";
constexpr char kCostlyPid[] = "302";
// The share page shows a tenth of this score: 1250 gives a balance of 125, the number the tests
// pass as points, and after the 500 of plan 301 it is (1250 - 500) / 10 = 75.
constexpr qint64 kDemoScore = 1250;
constexpr qint64 kAffordableCost = 500;

// Saves what the widget shows as a PNG in the artefacts directory. The ASSERT in here ends this
// helper only, so a test whose grab comes out null is marked failed but still runs its remaining
// steps.
void keepPointsGrab(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Drives one redemption from outside: openShare brings up the page, press sets the page's state
// and starts the redemption, answer settles the confirmation, and waitDialog gives the outcome.
// Dialogs are read from the root navigator, requests from the record of the demo service, so a
// test can check both what the user sees and what was sent.
class PointsRedeemTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Tests compare the whole list of recorded calls with a single "redeem_point", so an entry
        // left by an earlier test in the same process would make them fail.
        clearActionContentCallsForTesting();
    }

    SharePage *openShare(const QString &appKey = QStringLiteral("corvalen"), bool signedIn = true)
    {
        // The user is stored before the app opens, so that the app finds the sign-in when it
        // starts.
        if (signedIn)
            storeDemoUser(demo::kDemoUserToken);
        m_users = openApp(appKey);
        // Kept to tell when the navigation has arrived: the wait below ends once another page than
        // this one is on top.
        corvalen::toolkit::Page *home = ui->topPage();
        goToRoute(navigatorKey().currentContext(), QStringLiteral("share"));
        EXPECT_TRUE(waitUntil([&]() { return ui->topPage() != home; }));
        auto *page = qobject_cast<SharePage *>(ui->topPage());
        // Where the route table does not build the share page yet, the page itself.
        if (!page) {
            page = new SharePage;
            ui->router().shellNavigator()->pushRoute(page);
            EXPECT_TRUE(waitUntil([&]() { return ui->topPage() == page; }));
        }
        // Lets pending events run before the test touches the page's state.
        processEvents();
        return page;
    }
    // What the share page knows when its redeem button is pressed.
    void press(SharePage *page, qint64 points, bool signedIn, const QString &planType,
               std::optional<QString> pid)
    {
        // A reference to the page's own state, so these writes are what the press then reads. The
        // demo service knows nothing of them and judges by its own score, which lets a test pass
        // the page's checks and still be refused by the service. redeemBusy is left as it is, so a
        // press during a running redemption still meets the busy state.
        SharePageState &s = page->state();
        s.points = points;
        s.signedIn = signedIn;
        s.planType = planType;
        s.selectedPid = std::move(pid);
        onRedeemPressed(*page);
    }
    // The page of the topmost root route, or null without a route. Confirmation, outcome dialogs
    // and busy popup are all looked up here, while openShare pushes its own page on the shell's
    // navigator.
    corvalen::toolkit::Page *topRoutePage() const
    {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route ? route->page() : nullptr;
    }
    // Returns null when no confirmation comes up in time; the expectation marks the test failed
    // but does not end it, so the caller decides whether to go on.
    ConfirmDialog *waitConfirm()
    {
        ConfirmDialog *dialog = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() { return (dialog = qobject_cast<ConfirmDialog *>(topRoutePage())) != nullptr; }));
        return dialog;
    }
    // Presses one of the two buttons and waits until the confirmation is no longer on top. What
    // follows a yes may then already be there, the busy popup or even the outcome, so callers wait
    // for the dialog they expect.
    void answer(ConfirmDialog *dialog, bool confirm)
    {
        auto *button = qobject_cast<QAbstractButton *>(confirm ? dialog->confirmButton()
                                                               : dialog->cancelButton());
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_TRUE(
            waitUntil([&]() { return qobject_cast<ConfirmDialog *>(topRoutePage()) == nullptr; }));
    }
    // The dialog on top of the root navigator, the busy popup left out.
    AlertDialogBox *topDialog() const
    {
        auto *dialog = qobject_cast<AlertDialogBox *>(topRoutePage());
        // The busy popup passes the cast to AlertDialogBox too, so it is sorted out by its own
        // type. With no alert on top both casts give null, and so does the method.
        return qobject_cast<LoadingPopupView *>(dialog) ? nullptr : dialog;
    }
    // Waits past the busy popup, because topDialog reports null for as long as that is on top.
    AlertDialogBox *waitDialog()
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
        return dialog;
    }
    // Waits until the dialog is gone, so that the next waitDialog cannot pick up the old one.
    void closeDialog(AlertDialogBox *dialog)
    {
        qobject_cast<QAbstractButton *>(dialog->primaryButton())->click();
        EXPECT_TRUE(waitUntil([&]() { return topDialog() == nullptr; }));
    }
    bool loadingShown() const
    {
        // Searches the whole stack and not just its top: a confirmation opened during a running
        // redemption lies above the popup, which is still shown beneath it.
        for (auto *r : ui->root->rootNavigator()->routes())
            if (qobject_cast<LoadingPopupView *>(r->page()))
                return true;
        return false;
    }
    // The redemption requests as the demo service received them, refused ones included.
    QList<QJsonObject> redemptions()
    {
        return accounts().requestsTo(QStringLiteral("/api/v3/points/redeem"));
    }
    // The paths of the account requests from the first redemption on.
    QStringList pathsFromRedemption()
    {
        QStringList paths;
        for (const QJsonObject &r : accounts().requests())
            paths << r.value(QStringLiteral("path")).toString();
        // Requests made while the app opened come earlier in the record and are cut off, so tests
        // can compare the exact order from the redemption on. indexOf gives -1 when nothing was
        // redeemed, and the list is then empty.
        const qsizetype first = paths.indexOf(QStringLiteral("/api/v3/points/redeem"));
        return first < 0 ? QStringList() : paths.mid(first);
    }

    // The model of the app opened last, set by openShare and null until then.
    UserModel *m_users = nullptr;
};

// One state of the page at the press and what the press may show for it. The last two values of
// expected differ only in whether the confirmation carries its message.
struct GateRow {
    const char *name;
    qint64 points;
    bool signedIn;
    const char *planType;
    const char *expected; // "none", "prompt", "confirmWithMessage", "confirmTitleOnly"
};

class PointsRedeemGates : public PointsRedeemTest, public ::testing::WithParamInterface<GateRow> {};

// Runs each row up to the point where the page stops or asks, and never confirms, so no row may
// lead to a request.
TEST_P(PointsRedeemGates, ThePressShowsTheActionContentThenWhatTheStateAllows)
{
    const auto &row = GetParam();
    SharePage *page = openShare();
    ASSERT_NE(page, nullptr);
    // The plan is the affordable one in every row, so only points, sign-in and plan type can
    // change the result.
    press(page, row.points, row.signedIn, QString::fromLatin1(row.planType),
          QString::fromLatin1(kAffordablePid));
    // Checked before any event is processed: the action content is recorded within the press
    // itself, and also for presses that are then refused, such as the one with 0 points.
    EXPECT_EQ(actionContentCalls(), QStringList{QStringLiteral("redeem_point")});
    const QString expected = QString::fromLatin1(row.expected);
    if (expected == QLatin1String("none")) {
        // An absent dialog cannot be waited for, so the event queue is run twice to give a wrongly
        // opened one the chance to appear.
        processEvents();
        processEvents();
        EXPECT_EQ(topDialog(), nullptr);
        EXPECT_EQ(qobject_cast<ConfirmDialog *>(topRoutePage()), nullptr);
    } else if (expected == QLatin1String("prompt")) {
        AlertDialogBox *prompt = waitDialog();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->objectName(), QStringLiteral("account_required_dialog"));
    } else {
        ConfirmDialog *confirm = waitConfirm();
        ASSERT_NE(confirm, nullptr);
        // findChild gives null when the confirmation has its title only, which is what the free
        // plan type expects.
        auto *message = confirm->findChild<QLabel *>(QStringLiteral("redeem_confirmation_msg"));
        EXPECT_EQ(message != nullptr, expected == QLatin1String("confirmWithMessage"));
        if (message) {
            EXPECT_EQ(message->text(), translate(QStringLiteral("redeem_confirmation_msg")));
        }
        // Cancelling ends the press.
        answer(confirm, false);
    }
    // Holds for all rows alike: a press that was refused, prompted or cancelled has sent nothing
    // and has not set the page busy.
    processEvents();
    EXPECT_TRUE(redemptions().isEmpty());
    EXPECT_FALSE(page->state().redeemBusy);
}

// The limit lies between 0 and 1 point: 0 and -3 show nothing, 1 is enough for a confirmation.
// "VIP" is not taken for "vip" and gets the confirmation without message, as "free" does.
INSTANTIATE_TEST_SUITE_P(
    Gates, PointsRedeemGates,
    ::testing::Values(GateRow{"NoPoints", 0, true, "vip", "none"},
                      GateRow{"NegativePoints", -3, true, "vip", "none"},
                      GateRow{"NotSignedIn", 50, false, "free", "prompt"},
                      GateRow{"VipSeesTheMessage", 1, true, "vip", "confirmWithMessage"},
                      GateRow{"RegularSeesTheMessage", 50, true, "regular", "confirmWithMessage"},
                      GateRow{"FreeSeesTheTitleOnly", 50, true, "free", "confirmTitleOnly"},
                      GateRow{"CaseMatters", 50, true, "VIP", "confirmTitleOnly"}),
    [](const auto &info) { return std::string(info.param.name); });

// One answer of the service and the dialog it leads to. Title and message are passed through
// translate before they are compared.
struct OutcomeRow {
    const char *name;
    const char *pid; // nullptr: no plan chosen
    const char *title;
    const char *message; // nullptr: none
    bool refreshed;      // the user was asked for again
};

class PointsRedeemOutcomes : public PointsRedeemTest,
                             public ::testing::WithParamInterface<OutcomeRow> {};

// Confirms a redemption the page has nothing against, so that the service's answer alone picks the
// dialog. Then checks the dialog, the end of the busy state, the request sent and whether the user
// was fetched again.
TEST_P(PointsRedeemOutcomes, EachOutcomeHasItsDialog)
{
    const auto &row = GetParam();
    SharePage *page = openShare();
    ASSERT_NE(page, nullptr);
    // 125 points, a sign-in and a known plan type get past the page's own checks in every row,
    // even for the plan the user cannot pay.
    press(page, 125, true, QStringLiteral("vip"),
          row.pid ? std::optional<QString>(QString::fromLatin1(row.pid)) : std::nullopt);
    ConfirmDialog *confirm = waitConfirm();
    ASSERT_NE(confirm, nullptr);
    answer(confirm, true);
    AlertDialogBox *dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().title, translate(QString::fromLatin1(row.title)));
    EXPECT_EQ(dialog->paragraphTexts(),
              row.message ? QStringList{translate(QString::fromLatin1(row.message))}
                          : QStringList());
    // By the time the outcome is on top the busy state and the popup have already ended, so this
    // is checked without a further wait.
    EXPECT_FALSE(page->state().redeemBusy);
    EXPECT_FALSE(loadingShown());

    const auto sent = redemptions();
    ASSERT_EQ(sent.size(), 1);
    // A press without a plan is still sent, and the service refuses it. toString gives the empty
    // text for a missing pid as well as for an empty one, so either form passes.
    EXPECT_EQ(sent[0].value(QStringLiteral("pid")).toString(),
              row.pid ? QString::fromLatin1(row.pid) : QString());
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(),
              QLatin1String(demo::kDemoUserToken));
    // Only an accepted redemption is followed by a fetch of the user, and the fetch comes second,
    // since it has to bring the lowered score. After a refusal the score is unchanged and nothing
    // more is sent.
    const QStringList expectedPaths = row.refreshed
                                          ? QStringList{QStringLiteral("/api/v3/points/redeem"),
                                                        QStringLiteral("/api/v3/user/get")}
                                          : QStringList{QStringLiteral("/api/v3/points/redeem")};
    EXPECT_EQ(pathsFromRedemption(), expectedPaths);
    // The refreshed record carries the lower score.
    ASSERT_TRUE(m_users->user().has_value());
    if (row.refreshed) {
        // The model already holds the new balance of 75 while the success dialog is open, because
        // the dialog waits for the refresh.
        EXPECT_EQ(m_users->user()->point, (kDemoScore - kAffordableCost) / 10);
    }
    closeDialog(dialog);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PointsRedeemOutcomes,
    ::testing::Values(OutcomeRow{"Accepted", kAffordablePid, "redeem_success", nullptr, true},
                      OutcomeRow{"NotEnoughScore", kCostlyPid, "point_insufficient_title",
                                 "point_insufficient_msg", false},
                      // The service's own reason, untranslated.
                      OutcomeRow{"UnknownPlan", "999", "redeem_failed", "plan not found", false},
                      OutcomeRow{"NoPlanChosen", nullptr, "redeem_failed", "plan not found",
                                 false}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole way through the page's own widgets: the points come from the refreshed user, the plan
// from a click on its option, and the redemption from the button, with no state written by the
// test.
TEST_F(PointsRedeemTest, TheSharePagesButtonRedeemsTheChosenPlanAndTheBalanceDrops)
{
    SharePage *page = openShare();
    ASSERT_NE(page, nullptr);
    // The balance of the service's record: its score over 10.
    ASSERT_TRUE(runTask(m_users->refreshUserStatus()));
    // The page takes over the refreshed user with some delay, and its redeem button may be null
    // until then, so the wait covers both: 1250 / 10 = 125 points and a button.
    ASSERT_TRUE(waitUntil(
        [&]() { return page->state().points == kDemoScore / 10 && page->redeemButton(); }));
    // The first plan is chosen at first; the affordable one is chosen by its option.
    ASSERT_FALSE(page->planOptions().isEmpty());
    EXPECT_EQ(page->state().selectedPid, page->planOptions().first()->property("pid").toString());
    QAbstractButton *affordable = nullptr;
    // Options carry their plan id as the "pid" property; looking for it keeps the test independent
    // of the order in which the service lists its plans.
    for (QAbstractButton *option : page->planOptions())
        if (option->property("pid").toString() == QLatin1String(kAffordablePid))
            affordable = option;
    ASSERT_NE(affordable, nullptr);
    affordable->click();
    // The button is part of the wait and is fetched again below, not kept from before the choice.
    ASSERT_TRUE(waitUntil([&]() {
        return page->state().selectedPid ==
                   std::optional<QString>(QString::fromLatin1(kAffordablePid)) &&
               page->redeemButton();
    }));
    processEvents();
    page->redeemButton()->click();
    EXPECT_EQ(actionContentCalls(), QStringList{QStringLiteral("redeem_point")});
    answer(waitConfirm(), true);
    AlertDialogBox *success = waitDialog();
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->options().title, translate(QStringLiteral("redeem_success")));
    EXPECT_EQ(pathsFromRedemption(), (QStringList{QStringLiteral("/api/v3/points/redeem"),
                                                  QStringLiteral("/api/v3/user/get")}));
    const qint64 left = (kDemoScore - kAffordableCost) / 10;
    // The label may be null, and it follows the model with a delay, hence a wait for "75" and not
    // a direct comparison.
    ASSERT_TRUE(waitUntil([&]() {
        return page->pointsLabel() && page->pointsLabel()->text() == QString::number(left);
    }));
    closeDialog(success);
}

// Stops the redemption between its two requests by holding the user refresh, then looks at what is
// shown and tries a second redemption in that state.
TEST_F(PointsRedeemTest, SuccessShowsOnlyAfterTheRefreshAndOneRedemptionRunsAtATime)
{
    SharePage *page = openShare();
    ASSERT_NE(page, nullptr);
    // Set only once the page is open, so that it catches the refresh after the redemption and not
    // a fetch made while the app starts.
    accounts().hold(QStringLiteral("/api/v3/user/get"));
    press(page, 125, true, QStringLiteral("vip"), QString::fromLatin1(kAffordablePid));
    answer(waitConfirm(), true);
    // One held request means that the redemption was answered and its refresh is now waiting.
    ASSERT_TRUE(waitUntil([&]() { return accounts().heldCount() == 1; }));
    processEvents();
    EXPECT_EQ(redemptions().size(), 1);
    EXPECT_TRUE(page->state().redeemBusy);
    EXPECT_TRUE(loadingShown());
    EXPECT_EQ(topDialog(), nullptr) << "nothing is reported before the user is refreshed";

    // A second confirmed press meanwhile: the action content and the confirmation, no request.
    clearActionContentCallsForTesting();
    press(page, 125, true, QStringLiteral("vip"), QString::fromLatin1(kAffordablePid));
    EXPECT_EQ(actionContentCalls(), QStringList{QStringLiteral("redeem_point")});
    // This confirmation opened above the busy popup of the first redemption; once it is answered,
    // the popup is on top again.
    answer(waitConfirm(), true);
    processEvents();
    EXPECT_EQ(redemptions().size(), 1);
    EXPECT_TRUE(page->state().redeemBusy);

    // Lets the refresh through, and with it the first redemption ends and reports its success.
    accounts().release();
    AlertDialogBox *success = waitDialog();
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->options().title, translate(QStringLiteral("redeem_success")));
    EXPECT_FALSE(page->state().redeemBusy);
    EXPECT_FALSE(loadingShown());
    closeDialog(success);
    // Counted again after everything has ended: the second press was dropped, not kept back to be
    // sent later.
    EXPECT_EQ(redemptions().size(), 1);
}

// The points are already spent once the service has accepted, so a refresh that fails must not
// turn the outcome into a failure.
TEST_F(PointsRedeemTest, AnAcceptedRedemptionIsASuccessEvenWhenTheRefreshFails)
{
    SharePage *page = openShare();
    ASSERT_NE(page, nullptr);
    // Armed after the app has opened, so that the single failure meets the refresh after the
    // redemption.
    demo::DemoPoints::of(m_demo).failNextUserRefresh();
    press(page, 125, true, QStringLiteral("vip"), QString::fromLatin1(kAffordablePid));
    answer(waitConfirm(), true);
    AlertDialogBox *dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    // The flag is down again only after a refresh was refused. Without this check the test would
    // also pass if the refresh had gone through.
    EXPECT_FALSE(demo::DemoPoints::of(m_demo).refreshFailing()) << "the refresh was refused";
    EXPECT_EQ(pathsFromRedemption(), (QStringList{QStringLiteral("/api/v3/points/redeem"),
                                                  QStringLiteral("/api/v3/user/get")}));
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("redeem_success")));
    EXPECT_FALSE(page->state().redeemBusy);
    EXPECT_FALSE(loadingShown());
}

// The service refuses the redemption because of its token. The busy popup and busy state must end
// on this way out too, or the page could not redeem again.
TEST_F(PointsRedeemTest, ARevokedSignInLeavesNoPopupAndNoBusyState)
{
    SharePage *page = openShare();
    ASSERT_NE(page, nullptr);
    // Revoked on the service only, after the page is open; the page still counts as signed in, so
    // the press gets as far as the request.
    accounts().revoke(QString::fromLatin1(demo::kDemoUserToken));
    press(page, 125, true, QStringLiteral("vip"), QString::fromLatin1(kAffordablePid));
    answer(waitConfirm(), true);
    // Both conditions are needed: before the request is sent no popup need be shown yet, so a
    // missing popup alone would not prove that it was taken away.
    ASSERT_TRUE(waitUntil([&]() { return redemptions().size() == 1 && !loadingShown(); }));
    // The account's own handling decides: the device-logged-out dialog, no failure of the
    // page's own.
    AlertDialogBox *dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("device_logged_out_title")));
    EXPECT_FALSE(loadingShown());
    EXPECT_FALSE(page->state().redeemBusy);
}

class PointsRedeemScreens : public PointsRedeemTest,
                            public ::testing::WithParamInterface<const char *> {};

// Plays the three outcomes one after the other in the same app, with one grab for the confirmation
// and one for each dialog.
TEST_P(PointsRedeemScreens, TheConfirmationAndTheDialogsOfBothBrands)
{
    const QString brand = QString::fromLatin1(GetParam());
    SharePage *page = openShare(brand);
    ASSERT_NE(page, nullptr);
    press(page, 125, true, QStringLiteral("vip"), QString::fromLatin1(kAffordablePid));
    ConfirmDialog *confirm = waitConfirm();
    ASSERT_NE(confirm, nullptr);
    processEvents();
    // Grabs the whole window and not the dialog alone, so the image also has the page behind it.
    keepPointsGrab(&ui->window, QStringLiteral("points_confirm_") + brand);
    answer(confirm, true);
    AlertDialogBox *success = waitDialog();
    ASSERT_NE(success, nullptr);
    processEvents();
    keepPointsGrab(&ui->window, QStringLiteral("points_success_") + brand);
    // Closed before the next press, since waitDialog would otherwise return this dialog as the
    // next outcome.
    closeDialog(success);

    // The state is set to 125 again although the service is down to a score of 750 by now; plan
    // 302 costs more than even the full score, so the refusal is the same.
    press(page, 125, true, QStringLiteral("vip"), QString::fromLatin1(kCostlyPid));
    answer(waitConfirm(), true);
    AlertDialogBox *warning = waitDialog();
    ASSERT_NE(warning, nullptr);
    // Lack of points has an amber title and counts as a warning, while the failure further down
    // has a red one. The two colours are the same for both brands.
    EXPECT_EQ(warning->options().titleColor, QColor::fromRgb(0xFB, 0xC0, 0x2D));
    processEvents();
    keepPointsGrab(&ui->window, QStringLiteral("points_warning_") + brand);
    closeDialog(warning);

    press(page, 125, true, QStringLiteral("vip"), QStringLiteral("999"));
    answer(waitConfirm(), true);
    AlertDialogBox *failed = waitDialog();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->options().titleColor, QColor::fromRgb(0xF4, 0x43, 0x36));
    processEvents();
    keepPointsGrab(&ui->window, QStringLiteral("points_failed_") + brand);
}

// The brand is the app key for openApp and also ends each image name, so the grabs of one brand do
// not overwrite those of the other.
INSTANTIATE_TEST_SUITE_P(Brands, PointsRedeemScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace pointsredeem_test

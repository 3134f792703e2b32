// Store-credit redemption on the redeem page against the demo service: what is sent, the
// dialogs of each outcome, the success only after the user refresh (also a failed one),
// one redemption at a time, the end of the busy state whatever the model does, and the
// page and its dialogs of both brands as grabs under test-artefacts/plans.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/plans/redeem.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/redeem.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace redeem_test {

// Saves what the widget shows at this moment, so callers let events settle and keep the dialog
// open first. The assertion inside ends this helper alone: the calling test goes on, with the
// failure recorded.
void keepRedeemGrab(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Puts a user in secure storage, opens the app on the redeem page and reads the outcome in two
// places: the root navigator's routes for dialogs and the busy popup, and the demo service's
// record for what was sent.
class RedeemTest : public AccountFixture {
protected:
    // Has to run before openApp, as openRedeem does it, so that the record is there when the app
    // starts. A write that gives no result counts as failed through value_or(false).
    void storeRedeemUser(const char *type)
    {
        const QString token = QString::fromLatin1(demo::kDemoUserToken);
        UserRecord user = userRecord(
            QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"), token,
            {{"status", "ok"},
             {"token", {{"id", demo::kDemoOwnTokenId}, {"token", demo::kDemoUserToken}}}});
        user.type = QString::fromLatin1(type);
        user.oid = QString::fromLatin1(demo::kDemoPlanOid);
        // Counted from now, so the plan has thirty days left whenever the test runs.
        user.endTime = QDateTime::currentDateTime().addDays(30);
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(user).dump())))
                        .value_or(false));
    }
    // Stores the user, opens the app and goes to the route, in that order. With signedIn false
    // nothing is stored and type has no effect. Returns null when the page does not come up in
    // time: an EXPECT does not end the test, so callers assert the pointer.
    RedeemPage *openRedeem(QVariantMap params = {}, const char *type = "vip", bool signedIn = true,
                           const QString &appKey = QStringLiteral("corvalen"))
    {
        if (signedIn)
            storeRedeemUser(type);
        openApp(appKey);
        goToRoute(navigatorKey().currentContext(), QStringLiteral("redeem"), std::move(params));
        RedeemPage *page = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<RedeemPage *>(ui->topPage())) != nullptr; }));
        processEvents();
        return page;
    }
    // The dialog on top of the root navigator, the busy popup left out.
    AlertDialogBox *topDialog() const
    {
        // Null stands for three cases: no current route, a page that is no AlertDialogBox, and the
        // loading popup. qobject_cast accepts null, so the last line needs no check of its own.
        auto *route = ui->root->rootNavigator()->currentRoute();
        auto *dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        return qobject_cast<LoadingPopupView *>(dialog) ? nullptr : dialog;
    }
    bool loadingShown() const
    {
        // Looks through the whole stack and not just the top route, as the popup can share it with
        // a dialog: a forbidden character is answered while a redemption runs.
        for (auto *r : ui->root->rootNavigator()->routes())
            if (qobject_cast<LoadingPopupView *>(r->page()))
                return true;
        return false;
    }
    // Null after a timeout, with the failure recorded. It returns whatever dialog is on top, so a
    // test has to close the previous one before it waits for the next.
    AlertDialogBox *waitDialog()
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
        return dialog;
    }
    // Waits until topDialog is null, which is also true when the loading popup is what remains, so
    // a dialog can be closed in the middle of a running redemption.
    void closeDialog(AlertDialogBox *dialog)
    {
        qobject_cast<QAbstractButton *>(dialog->primaryButton())->click();
        EXPECT_TRUE(waitUntil([&]() { return topDialog() == nullptr; }));
    }
    QList<QJsonObject> redemptions()
    {
        return accounts().requestsTo(QStringLiteral("/api/v3/store_credit/redeem"));
    }
    // Replaces the whole field, so leftovers of an earlier attempt do not matter. The outcome can
    // come later through the event loop, so callers wait for it.
    void submit(RedeemPage *page, const QString &text)
    {
        page->codeField()->setText(text);
        page->redeemButton()->click();
    }
};

// One submission and its expected traces. cleared also stands for an accepted code: it sets the
// expected number of user refreshes, one or none, and leaves out the failure grab.
struct OutcomeRow {
    const char *name;
    const char *typed;
    const char *sent; // nullptr: nothing is sent
    const char *title;
    const char *message; // nullptr: none
    bool cleared;        // the field is empty once the dialog is closed
};

class RedeemOutcomes : public RedeemTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(RedeemOutcomes, EachOutcomeHasItsDialog)
{
    const auto &row = GetParam();
    RedeemPage *page = openRedeem();
    ASSERT_NE(page, nullptr);
    // Opening the app may have asked for the user already, so the refresh is measured as a
    // difference and not as a total.
    const int usersBefore = userRequests();
    submit(page, QString::fromUtf8(row.typed));
    AlertDialogBox *dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().title, QString::fromUtf8(row.title));
    if (row.message)
        EXPECT_EQ(dialog->paragraphTexts().value(0), QString::fromUtf8(row.message));
    else
        EXPECT_TRUE(dialog->paragraphTexts().isEmpty())
            << dialog->paragraphTexts().join(u'|').toStdString();
    // Each dialog has its one button and no close button.
    EXPECT_FALSE(dialog->options().buttonText.has_value());
    EXPECT_FALSE(dialog->options().showClose);
    EXPECT_NE(dialog->options().header, nullptr);
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(loadingShown());
    const auto sent = redemptions();
    // Asserted, not just expected, because sent[0] is read below and needs an entry to be there.
    ASSERT_EQ(sent.size(), row.sent ? 1 : 0);
    if (row.sent) {
        EXPECT_EQ(sent[0].value(QStringLiteral("cardno")).toString(), QString::fromUtf8(row.sent));
        EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(),
                  QLatin1String(demo::kDemoUserToken));
    }
    // Only a redemption the service accepted refreshes the user.
    EXPECT_EQ(userRequests() - usersBefore, row.cleared ? 1 : 0);
    // Has to come before closeDialog, while the dialog is still in the window. The accepted
    // outcome is grabbed by RedeemScreens instead.
    if (!row.cleared)
        keepRedeemGrab(&ui->window,
                       QStringLiteral("redeem_failed_") + QString::fromLatin1(row.name));
    closeDialog(dialog);
    processEvents();
    // Refused input stays in the field: three blanks are not an empty text, so BlanksOnly expects
    // them to be kept, while Accepted expects the field emptied.
    EXPECT_EQ(page->codeField()->text().isEmpty(),
              row.cleared || QString::fromUtf8(row.typed).isEmpty());
}

// The two rows with nullptr for the sent code are refused without a request; " ABC " goes out as
// "ABC". The row names become test names, so they have to be unique and without blanks.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RedeemOutcomes,
    ::testing::Values(OutcomeRow{"Accepted", demo::kDemoCreditCode, demo::kDemoCreditCode,
                                 "Redeemed", nullptr, true},
                      OutcomeRow{"TrimmedBeforeSending", " ABC ", "ABC", "Redemption failed",
                                 "This code is not valid.", false},
                      // Any reason but "not found" is shown as the service sent it.
                      OutcomeRow{"UsedBefore", demo::kDemoUsedCreditCode, demo::kDemoUsedCreditCode,
                                 "Redemption failed", demo::kDemoCreditUsedReason, false},
                      OutcomeRow{"BlanksOnly", "   ", nullptr, "Redemption failed",
                                 "Please enter a code.", false},
                      OutcomeRow{"ForbiddenCharacter", "a#b", nullptr, "Redemption failed",
                                 "The text contains a character that is not allowed.", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The service cannot be reached: the dialog says so in the app's words; its one button
// closes it, the code stays in the field and nothing is sent again.
TEST_F(RedeemTest, AnUnreachableServiceIsToldAndNothingIsSentAgain)
{
    RedeemPage *page = openRedeem();
    ASSERT_NE(page, nullptr);
    // Switched after the page is up, so start-up still had the demo service and the redemption is
    // what meets the dead address.
    useHost(QStringLiteral("http://127.0.0.1:9"));
    submit(page, QString::fromLatin1(demo::kDemoCreditCode));
    AlertDialogBox *dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().title, QStringLiteral("Redemption failed"));
    ASSERT_FALSE(dialog->paragraphTexts().isEmpty());
    EXPECT_FALSE(dialog->paragraphTexts().first().isEmpty()) << "what failed is said";
    EXPECT_FALSE(dialog->options().buttonText.has_value()) << "the dialog's own button, no retry";
    EXPECT_FALSE(dialog->options().showClose);

    // Back to the demo service before the dialog closes: a request sent on closing would now
    // arrive and be counted, so the empty list below does show that nothing was sent again. With
    // the dead address it would be empty in either case.
    useHost(m_demo.baseUrl());
    closeDialog(dialog);
    processEvents();
    EXPECT_TRUE(redemptions().isEmpty());
    EXPECT_EQ(page->codeField()->text(), QString::fromLatin1(demo::kDemoCreditCode));
    EXPECT_FALSE(page->busy());
}

TEST_F(RedeemTest, SuccessShowsOnlyAfterTheUserRefreshAndOneRedemptionAtATime)
{
    RedeemPage *page = openRedeem();
    ASSERT_NE(page, nullptr);
    // Keeps back the answer to the user refresh, which stops the page between the accepted
    // redemption and its success dialog. It has to be set before submit, or the refresh could pass
    // unheld.
    accounts().hold(QStringLiteral("/api/v3/user/get"));
    submit(page, QString::fromLatin1(demo::kDemoCreditCode));
    ASSERT_TRUE(waitUntil([&]() { return accounts().heldCount() == 1; }));
    processEvents();
    EXPECT_EQ(redemptions().size(), 1);
    EXPECT_TRUE(page->busy());
    EXPECT_TRUE(loadingShown());
    EXPECT_EQ(topDialog(), nullptr) << "nothing is reported before the user is refreshed";

    // While it runs: a second press sends nothing; a forbidden character is still answered.
    page->redeemButton()->click();
    Q_EMIT page->codeField()->returnPressed();
    processEvents();
    EXPECT_EQ(redemptions().size(), 1);
    page->codeField()->setText(QStringLiteral("a#b"));
    page->redeemButton()->click();
    AlertDialogBox *invalid = nullptr;
    // Searches the whole stack instead of calling topDialog, so the dialog is found whether it
    // lies above or below the loading popup.
    ASSERT_TRUE(waitUntil([&]() {
        for (auto *r : ui->root->rootNavigator()->routes())
            if (auto *d = qobject_cast<AlertDialogBox *>(r->page());
                d && !qobject_cast<LoadingPopupView *>(d))
                invalid = d;
        return invalid != nullptr;
    }));
    EXPECT_EQ(invalid->paragraphTexts(),
              QStringList{translate(QStringLiteral("invalid_character"))});
    EXPECT_EQ(redemptions().size(), 1);
    closeDialog(invalid);

    accounts().release();
    AlertDialogBox *success = waitDialog();
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->options().title, translate(QStringLiteral("redeem_success")));
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(loadingShown());
    // The field holds "a#b" by now, not the redeemed code; it is emptied all the same once the
    // success dialog is closed.
    EXPECT_FALSE(page->codeField()->text().isEmpty()) << "emptied once the dialog is closed";
    closeDialog(success);
    ASSERT_TRUE(waitUntil([&]() { return page->codeField()->text().isEmpty(); }));
    EXPECT_EQ(redemptions().size(), 1);
}

TEST_F(RedeemTest, AnAcceptedCodeIsRedeemedEvenWhenTheRefreshFails)
{
    RedeemPage *page = openRedeem();
    ASSERT_NE(page, nullptr);
    // Arms one refused refresh. refreshFailing() being false afterwards shows that it was used up,
    // so the success was reached through a failed refresh and not through one that worked.
    demo::DemoCredits::of(m_demo).failNextUserRefresh();
    const int usersBefore = userRequests();
    submit(page, QString::fromLatin1(demo::kDemoCreditCode));
    AlertDialogBox *dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(userRequests() - usersBefore, 1);
    EXPECT_FALSE(demo::DemoCredits::of(m_demo).refreshFailing()) << "the refresh was refused";
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("redeem_success")));
    closeDialog(dialog);
    ASSERT_TRUE(waitUntil([&]() { return page->codeField()->text().isEmpty(); }));
}

TEST_F(RedeemTest, ARevokedSignInLeavesNoPopupAndNoBusyState)
{
    RedeemPage *page = openRedeem();
    ASSERT_NE(page, nullptr);
    accounts().revoke(QString::fromLatin1(demo::kDemoUserToken));
    submit(page, QString::fromLatin1(demo::kDemoCreditCode));
    // The request count is needed here: no popup and no busy state are also true before the
    // redemption starts, so without it the wait could pass at once.
    ASSERT_TRUE(
        waitUntil([&]() { return redemptions().size() == 1 && !loadingShown() && !page->busy(); }));
    processEvents();
    processEvents();
    // The account's own handling decides, although the loading popup that saw the refusal
    // is gone: the device-logged-out dialog, no failure of the page's own.
    AlertDialogBox *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("device_logged_out_title")));
    EXPECT_FALSE(loadingShown());
    EXPECT_FALSE(page->busy());
}

TEST_F(RedeemTest, WithoutAUserTheAccountIsAskedForAndNothingSent)
{
    RedeemPage *page = openRedeem({}, "vip", false);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->note()->isVisible());
    submit(page, QString::fromLatin1(demo::kDemoCreditCode));
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route && qobject_cast<AlertDialogBox *>(route->page()) != nullptr;
    }));
    processEvents();
    EXPECT_TRUE(redemptions().isEmpty());
    EXPECT_FALSE(page->busy());
}

struct PageRow {
    const char *name;
    const char *type;
    const char *code; // nullptr: the route gives none
    bool note;
};

class RedeemPageRows : public RedeemTest, public ::testing::WithParamInterface<PageRow> {};

TEST_P(RedeemPageRows, PrefillsTheCodeAndNotesPayingPlans)
{
    const auto &row = GetParam();
    QVariantMap params;
    // The parameter is left out altogether when the row has no code, which is a different case
    // from an empty one; the field must then start empty.
    if (row.code)
        params.insert(QStringLiteral("code"), QString::fromLatin1(row.code));
    RedeemPage *page = openRedeem(params, row.type);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->codeField()->text(), row.code ? QString::fromLatin1(row.code) : QString());
    EXPECT_EQ(page->note()->isVisible(), row.note);
    EXPECT_EQ(page->codeField()->placeholderText(),
              translate(QStringLiteral("placeholder_redeem_code")));
}

// The vip row has a code and the regular row has none, yet both expect the note: it follows the
// account type, not the route.
INSTANTIATE_TEST_SUITE_P(Page, RedeemPageRows,
                         ::testing::Values(PageRow{"VipWithCode", "vip", "CRV-1", true},
                                           PageRow{"RegularWithoutCode", "regular", nullptr, true},
                                           PageRow{"FreeSeesNoNote", "free", nullptr, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class RedeemScreens : public RedeemTest, public ::testing::WithParamInterface<const char *> {};

// The order of the steps matters: the same code is accepted the first time and refused as used the
// second, because the demo service remembers it between the two presses.
TEST_P(RedeemScreens, ThePageAndItsDialogsOfBothBrands)
{
    const QString brand = QString::fromLatin1(GetParam());
    RedeemPage *page = openRedeem(
        {{QStringLiteral("code"), QString::fromLatin1(demo::kDemoCreditCode)}}, "vip", true, brand);
    ASSERT_NE(page, nullptr);
    keepRedeemGrab(&ui->window, QStringLiteral("redeem_page_") + brand);
    page->redeemButton()->click();
    AlertDialogBox *success = waitDialog();
    ASSERT_NE(success, nullptr);
    processEvents();
    keepRedeemGrab(&ui->window, QStringLiteral("redeem_success_") + brand);
    closeDialog(success);
    submit(page, QStringLiteral("a;b"));
    AlertDialogBox *invalid = waitDialog();
    ASSERT_NE(invalid, nullptr);
    processEvents();
    keepRedeemGrab(&ui->window, QStringLiteral("redeem_invalid_character_") + brand);
    closeDialog(invalid);
    submit(page, QString::fromLatin1(demo::kDemoCreditCode));
    AlertDialogBox *used = waitDialog();
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->paragraphTexts(), QStringList{QString::fromLatin1(demo::kDemoCreditUsedReason)})
        << "the service's reason as it was sent";
    processEvents();
    keepRedeemGrab(&ui->window, QStringLiteral("redeem_failed_") + brand);
}

// The strings are the app keys for openApp and also end the grab names, so one brand's pictures do
// not overwrite the other's.
INSTANTIATE_TEST_SUITE_P(Brands, RedeemScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace redeem_test

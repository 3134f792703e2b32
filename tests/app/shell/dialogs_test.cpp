/*
 * Opens the app's shared dialogs on a running app root and checks how each one closes and which
 * value its task then delivers. Most tests follow one path: a show call pushes a route and returns
 * a task, topDialog() fetches the widget on top, a click or a dismissal closes it, and runTask()
 * handles events until the task ends. A valid QVariant is the user's choice, and an invalid one
 * means that the dialog closed without an answer. The show call has to come before topDialog(),
 * which looks only at the current route.
 */
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/edgehintscrollview.h"
#include "app/ui/htmlview.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/shareddialogs.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigatorobserver.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

// The app root is a member, so each test gets a fresh one that is built before its body and
// destroyed after it.
struct DialogFixture : ::testing::Test {
    AppRootFixture app;
    QWidget *context() const { return navigatorKey().currentContext(); }
    corvalen::toolkit::Navigator *nav() const { return app.root->rootNavigator(); }
    // Gives null when the page on top is of another type, so the same call can show that a dialog
    // is open and that it has gone.
    template <typename T> T *topDialog() const
    {
        return qobject_cast<T *>(nav()->currentRoute()->page());
    }
};

using Dialogs = DialogFixture;

// Counts the routes pushed while it watches.
struct PushCounter final : corvalen::toolkit::NavigatorObserver {
    int pushes = 0;
    void didPush(corvalen::toolkit::Route *, corvalen::toolkit::Route *) override { ++pushes; }
};

TEST_F(Dialogs, DismissingALoadingPopupBeforeItShowsMeansItNeverShows)
{
    LoadingPopup popup;
    dismissLoadingPopup(popup);
    // The depth and the push counter complement each other: a route pushed and popped again would
    // leave the depth as it was but still be counted.
    const int depth = nav()->depth();
    PushCounter counter;
    nav()->addObserver(&counter);
    auto shown = showLoadingPopup(popup, context(), QStringLiteral("busy"));
    // Not even for a frame: nothing is pushed, and the task is over before any event runs.
    EXPECT_TRUE(shown.isReady());
    EXPECT_EQ(counter.pushes, 0);
    auto value = runTask(std::move(shown), std::chrono::milliseconds(500));
    ASSERT_TRUE(value);
    // The task ends normally but carries no value, just as when a popup that was shown is
    // dismissed.
    EXPECT_FALSE(value->isValid());
    EXPECT_EQ(nav()->depth(), depth);
    EXPECT_TRUE(popup.released());
    // A second dismissal must change nothing; in particular it must not pop a route that belongs
    // to something else.
    dismissLoadingPopup(popup);
    EXPECT_EQ(nav()->depth(), depth);
    EXPECT_EQ(counter.pushes, 0);
    // The counter lives on this function's stack while the navigator outlives it, so it has to be
    // taken off before the test returns.
    nav()->removeObserver(&counter);
}

TEST_F(Dialogs, ALoadingPopupIsShownOnceAndClosesWhenDismissed)
{
    LoadingPopup popup;
    auto shown = showLoadingPopup(popup, context(), QStringLiteral("Working"));
    ASSERT_NE(topDialog<LoadingPopupView>(), nullptr);
    corvalen::testing::saveScreenshot(&app.window, QStringLiteral("loading_popup"));
    EXPECT_FALSE(nav()->maybePop()) << "back cannot close it";
    // Showing the same popup again while it is open ends at once without a value, and the first
    // task keeps waiting.
    auto again = runTask(showLoadingPopup(popup, context()), std::chrono::milliseconds(500));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isValid());
    // Queued instead of called directly, so the dismissal happens while runTask() is already
    // waiting for the popup.
    QTimer::singleShot(0, &app.window, [&popup]() { dismissLoadingPopup(popup); });
    auto value = runTask(std::move(shown));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->isValid());
    EXPECT_EQ(topDialog<LoadingPopupView>(), nullptr);
}

TEST_F(Dialogs, ALoadingPopupUnderAnotherDialogStillClosesWhenDone)
{
    LoadingPopup popup;
    auto shown = showLoadingPopup(popup, context());
    AlertDialogOptions o;
    o.title = QStringLiteral("Above");
    auto alert = showAlertDialog(context(), o);
    ASSERT_NE(topDialog<AlertDialogBox>(), nullptr);
    // The alert is now the top route, so simply popping the top would close the wrong dialog; the
    // popup's own route has to be removed from below it.
    dismissLoadingPopup(popup);
    auto value = runTask(std::move(shown), std::chrono::seconds(2));
    ASSERT_TRUE(value) << "the popup under the alert was left open";
    // topDialog() sees only the top route, so the whole stack is searched for a popup left behind.
    bool loadingLeft = false;
    for (auto *r : nav()->routes())
        loadingLeft = loadingLeft || qobject_cast<LoadingPopupView *>(r->page());
    EXPECT_FALSE(loadingLeft);
    EXPECT_EQ(topDialog<AlertDialogBox>()->options().title, QStringLiteral("Above"));
}

TEST_F(Dialogs, AlertDialogBoxIsTrueOnItsPrimaryButtonAndNoValueOtherwise)
{
    AlertDialogOptions o;
    o.title = QStringLiteral("Title");
    o.message = QStringLiteral("First");
    // Together with the message this makes three paragraphs with two rules between them. The one
    // containing tags goes to an HtmlView, the other two to plain labels.
    o.paragraphs = {QStringLiteral("Second"), QStringLiteral("<b>Third</b>")};
    o.showClose = true;
    auto pressed = showAlertDialog(context(), o);
    auto *box = topDialog<AlertDialogBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->paragraphTexts().size(), 3);
    EXPECT_EQ(box->ruleCount(), 2);
    EXPECT_EQ(box->findChildren<HtmlView *>(QStringLiteral("html_paragraph")).size(), 1);
    EXPECT_EQ(box->findChildren<QLabel *>(QStringLiteral("text_paragraph")).size(), 2);
    EXPECT_EQ(box->primaryButton()->objectName(), QStringLiteral("popup_dismiss_button"));
    corvalen::testing::saveScreenshot(&app.window, QStringLiteral("alert_dialog"));
    QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
    auto value = runTask(std::move(pressed));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, QVariant(true));

    // The same options are used again for the close button and then for the barrier; both must end
    // without a value, unlike the primary button's true.
    auto closed = showAlertDialog(context(), o);
    QTest::mouseClick(topDialog<AlertDialogBox>()->closeButton(), Qt::LeftButton);
    value = runTask(std::move(closed));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->isValid());

    auto barrier = showAlertDialog(context(), o);
    // A point in the container's corner, away from the box, so the click lands on the barrier.
    QTest::mouseClick(nav()->currentRoute()->container(), Qt::LeftButton, {}, QPoint(2, 2));
    value = runTask(std::move(barrier));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->isValid());
}

TEST_F(Dialogs, TheCheckBoxRowTogglesAndReportsEveryChange)
{
    QList<bool> reported;
    AlertDialogOptions o;
    o.message = QStringLiteral("Note");
    o.checkValue = false;
    o.checkLabel = QStringLiteral("not_show_again");
    o.onCheckChanged = [&reported](bool v) { reported << v; };
    auto shown = showAlertDialog(context(), o);
    auto *box = topDialog<AlertDialogBox>();
    ASSERT_NE(box->checkRow(), nullptr);
    // Clicks near the row's left edge, and then on the box itself. Starting from false, the first
    // click reports true and the second false; a click handled twice would make the list longer.
    QTest::mouseClick(box->checkRow(), Qt::LeftButton, {},
                      QPoint(3, box->checkRow()->height() / 2));
    QTest::mouseClick(box->checkBox(), Qt::LeftButton);
    EXPECT_EQ(reported, (QList<bool>{true, false}));

    // Without a callback the row is not built, even though the label and the value are still set.
    AlertDialogOptions missing = o;
    missing.onCheckChanged = nullptr;
    AlertDialogBox without(missing);
    EXPECT_EQ(without.checkRow(), nullptr);
    box->closeRoute();
}

TEST_F(Dialogs, ChildrenReplaceEveryOtherPartAndExtraActionsCloseWithTheirOwnValue)
{
    AlertDialogOptions o;
    o.title = QStringLiteral("ignored");
    o.message = QStringLiteral("ignored");
    o.children = QList<QWidget *>{new QLabel(QStringLiteral("only this"))};
    // This box is never shown in a route; its parts exist as soon as it is constructed.
    AlertDialogBox only(o);
    EXPECT_EQ(only.primaryButton(), nullptr);
    EXPECT_EQ(only.findChild<QLabel *>(QStringLiteral("dialog_title")), nullptr);

    auto shown = corvalen::toolkit::showDialog(
        context(),
        buildShareAndEarnDialog(nullptr, Qt::yellow, QStringLiteral("VIP"), QStringLiteral("msg"),
                                QStringLiteral("vip_location_not_allowed_button")));
    auto *share =
        topDialog<AlertDialogBox>()->findChild<QWidget *>(QStringLiteral("share_and_earn_button"));
    ASSERT_NE(share, nullptr);
    QTest::mouseClick(share, Qt::LeftButton);
    auto value = runTask(std::move(shown));
    ASSERT_TRUE(value);
    // An extra action closes the dialog with its own string, so the caller can tell it from the
    // primary button's true.
    EXPECT_EQ(*value, QVariant(QStringLiteral("share")));
}

TEST_F(Dialogs, AConfirmDialogWhoseCheckFailsStaysOpen)
{
    bool allow = false;
    ConfirmDialogOptions o;
    o.title = QStringLiteral("Delete?");
    // The check reads the variable by reference, so changing it later affects the dialog that is
    // already open.
    o.confirmCheck = [&allow]() { return allow; };
    auto shown = corvalen::toolkit::showDialog(context(), new ConfirmDialog(o));
    auto *dialog = topDialog<ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->cancelButton(), nullptr);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    processEvents();
    // Events have been handled since the click, so a close that was only queued would have shown
    // by now.
    EXPECT_EQ(topDialog<ConfirmDialog>(), dialog);
    allow = true;
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    auto value = runTask(std::move(shown));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, QVariant(true));

    // The check would still pass at this point, yet cancelling must give no value. Without this
    // option there is no cancel button, as checked above.
    o.showCancel = true;
    auto cancelled = corvalen::toolkit::showDialog(context(), new ConfirmDialog(o));
    QTest::mouseClick(topDialog<ConfirmDialog>()->cancelButton(), Qt::LeftButton);
    value = runTask(std::move(cancelled));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->isValid());
}

TEST_F(Dialogs, EdgeHintsShowOnlyOnceTheContentHasScrolled)
{
    auto *tall = new QWidget;
    tall->setMinimumHeight(2000);
    EdgeHintScrollView view(tall);
    view.resize(300, 300);
    // The view has to be shown and laid out first: until the scroll bar has a range, setting it to
    // 100 would be clamped back.
    view.show();
    processEvents();
    // At the top neither hint shows, although 2000 pixels of content in a 300 pixel view leave
    // plenty below. Moving to 100 brings up both, and reaching the end takes the lower one away.
    EXPECT_FALSE(view.upHintShown());
    EXPECT_FALSE(view.downHintShown());
    view.verticalScrollBar()->setValue(100);
    EXPECT_TRUE(view.upHintShown());
    EXPECT_TRUE(view.downHintShown());
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    EXPECT_FALSE(view.downHintShown());
}

} // namespace

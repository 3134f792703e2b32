// The home notice popup over restarts and its links; the scrolling notice bar.
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/state/configrefresh.h"
#include "app/content/state/contenthooks.h"
#include "app/shell/homehooks.h"
#include "app/shell/homenotice.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/shell/launcherfixture.h"

namespace homenotice_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// Installed in place of the page's own start-up checks, so that building an app root does not open
// the notice and use up a display before a test starts counting.
void noStartupChecks(const QWidget *) {}

// The demo's home tour would lie over the popups these tests look at.
QCoro::Task<void> noTours(QString, std::optional<std::chrono::milliseconds>)
{
    // Without this statement the body would not be a coroutine, and the function would run off its
    // end with no Task to hand back.
    co_return;
}

// Each test sets a configuration, builds or rebuilds the app root, and then asks for the popup
// itself. The display count lives in the inherited m_store, which restart() leaves alone, so the
// count can be followed from one start to the next.
class HomeNotice : public LauncherFixture {
protected:
    // The base is set up first. The hooks must be in place before a test calls app(), because the
    // home page's start already uses them.
    void SetUp() override
    {
        LauncherFixture::SetUp();
        resetHomeNoticeForTesting();
        // The tests drive the popup themselves; one test keeps the start-up's own call.
        setHomeStartupChecks(&noStartupChecks);
        setContentLoaders({.loadAds = {}, .loadTours = &noTours});
    }
    // Undoes SetUp in reverse: the hooks and the popup's memory are process-wide and would
    // otherwise carry over into the next test.
    void TearDown() override
    {
        setContentLoaders({});
        setHomeStartupChecks({});
        resetHomeNoticeForTesting();
        LauncherFixture::TearDown();
    }

    // Feeds the configuration through applyRemoteConfig in the envelope it takes, a status of "ok"
    // beside the config object, and runs the task before returning. Calling it again replaces the
    // settings while the app is running.
    void setConfig(Json config)
    {
        // After the move the parameter must not be read again, which is why the envelope below is
        // built from m_config.
        m_config = std::move(config);
        runTask(
            applyRemoteConfig(Json{{"status", "ok"}, {"config", m_config}}, QStringLiteral("en")));
    }

    // A restart: a new app root and the popup's memory gone; the stores stay.
    void restart()
    {
        // The old root goes before the popup's memory is cleared, so no page of the earlier run is
        // left to act on the fresh state. app() then builds the new root.
        m_app.reset();
        resetHomeNoticeForTesting();
        app();
    }

    // Looked up anew at each call, since a restart replaces the page and a kept pointer would
    // dangle.
    QWidget *home() { return app().topPage(); }

    // Gives the notice only while it is the top route of the root navigator. Another alert dialog
    // has the same class, so the object name decides; in that case, as with no dialog, the result
    // is null.
    AlertDialogBox *noticeDialog()
    {
        auto *dialog = rootTop<AlertDialogBox>();
        return dialog && dialog->objectName() == QLatin1String("home_notice_dialog") ? dialog
                                                                                     : nullptr;
    }

    // Runs the popup's decision; when one shows, `answer` closes it. Whether one showed.
    bool showOnce(const std::function<void(AlertDialogBox *)> &answer)
    {
        // Declared before the context, so the context is destroyed first and the callback cannot
        // write to a flag that is gone.
        bool done = false;
        QObject context;
        QCoro::connect(showHomeNoticePopup(home()), &context, [&done]() { done = true; });
        // Two outcomes end this wait: the task finishes without a dialog, or a dialog opens and
        // the task stays pending until it is closed.
        EXPECT_TRUE(waitUntil([&]() { return done || noticeDialog(); }));
        // Finished already means that the popup decided not to show. `answer` is not called then,
        // and m_lastButton and m_hadClose keep their earlier values.
        if (done)
            return false;
        AlertDialogBox *dialog = noticeDialog();
        EXPECT_TRUE(noticePopupShowing());
        // The label and the close button are noted before `answer` runs, because the dialog may
        // not outlive the click.
        m_lastButton = dialog->primaryButton()
                           ? qobject_cast<QAbstractButton *>(dialog->primaryButton())->text()
                           : QString();
        m_hadClose = dialog->closeButton() != nullptr;
        answer(dialog);
        EXPECT_TRUE(waitUntil([&]() { return done; }));
        EXPECT_FALSE(noticePopupShowing());
        processEvents();
        return true;
    }

    // Presses the primary button whatever it stands for: a plain dismissal without a link, the
    // link itself when the configuration has one.
    static void dismiss(AlertDialogBox *dialog)
    {
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    }
    // The box has to be ticked first, as the primary button closes the dialog.
    static void tickAndDismiss(AlertDialogBox *dialog)
    {
        QTest::mouseClick(dialog->checkBox(), Qt::LeftButton);
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    }
    // Usable only when the notice has a valid link; without one closeButton() is null.
    static void pressClose(AlertDialogBox *dialog)
    {
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    }

    Json m_config = Json::object();
    // What the last dialog seen by showOnce() looked like, kept for checks after it has closed.
    QString m_lastButton;
    bool m_hadClose = false;
};

// The limit arrives as a string, "3". The stored count reads 1, 2 and 3 after the three starts,
// and the fourth start finds the limit reached. The new text then shows again and leaves the count
// at 1, not 4.
TEST_F(HomeNotice, LimitThreeShowsOnThreeStartsAndNotAFourth)
{
    setConfig({{"home_popup", "Maintenance tonight"}, {"popup_display_limit", "3"}});
    for (int start = 1; start <= 3; ++start) {
        restart();
        EXPECT_TRUE(showOnce(&dismiss)) << "start " << start;
        EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), start);
    }
    restart();
    EXPECT_FALSE(showOnce(&dismiss));
    // A new text counts anew.
    setConfig({{"home_popup", "New servers in Osaka"}, {"popup_display_limit", "3"}});
    restart();
    EXPECT_TRUE(showOnce(&dismiss));
    EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), 1);
}

// No limit is configured here. Ticking the box takes the count to 3 in a single showing, so the
// next start has none left, while a different text still gets its turn.
TEST_F(HomeNotice, NotShowAgainStopsItAtOnce)
{
    setConfig({{"home_popup", "Maintenance tonight"}});
    EXPECT_TRUE(showOnce(&tickAndDismiss));
    EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), 3);
    restart();
    EXPECT_FALSE(showOnce(&dismiss));
    setConfig({{"home_popup", "Something else"}});
    restart();
    EXPECT_TRUE(showOnce(&dismiss));
}

// A new text starts a new count only once the old one has used up its limit. With a limit of 2,
// "First" takes one showing, "Second" takes the other, and the third start shows nothing. Compare
// the limit-of-three test, where the text changes at 3 of 3.
TEST_F(HomeNotice, ATextChangedBelowTheLimitShowsOnlyTheRemainingTimes)
{
    setConfig({{"home_popup", "First"}, {"popup_display_limit", "2"}});
    EXPECT_TRUE(showOnce(&dismiss));
    setConfig({{"home_popup", "Second"}, {"popup_display_limit", "2"}});
    restart();
    EXPECT_TRUE(showOnce(&dismiss));
    restart();
    EXPECT_FALSE(showOnce(&dismiss));
}

// Zero means no showing at all, not "no limit"; even the very first call declines.
TEST_F(HomeNotice, LimitZeroNeverShows)
{
    setConfig({{"home_popup", "Maintenance tonight"}, {"popup_display_limit", "0"}});
    EXPECT_FALSE(showOnce(&dismiss));
    restart();
    EXPECT_FALSE(showOnce(&dismiss));
}

// A link that does not parse as one counts as missing: the primary button carries the dismiss
// text, there is no close button, and nothing is launched.
TEST_F(HomeNotice, WithoutALinkItOnlyDismisses)
{
    setConfig({{"home_popup", "Maintenance tonight"}, {"home_popup_link", "not a link"}});
    EXPECT_TRUE(showOnce(&dismiss));
    EXPECT_EQ(m_lastButton, translate(QStringLiteral("popup_dismiss")));
    EXPECT_FALSE(m_hadClose);
    EXPECT_TRUE(m_launcher->launched.isEmpty());
}

// With a valid link the primary button becomes the redirect and a separate close button appears.
// Either way out counts as one showing, but only the redirect launches the address.
TEST_F(HomeNotice, ALinkOpensFromTheButtonAndTheCloseButtonOnlyCounts)
{
    setConfig(
        {{"home_popup", "See the new plans"}, {"home_popup_link", "https://corvalen.test/plans"}});
    EXPECT_TRUE(showOnce(&pressClose));
    EXPECT_EQ(m_lastButton, translate(QStringLiteral("popup_redirect")));
    EXPECT_TRUE(m_hadClose);
    EXPECT_TRUE(m_launcher->launched.isEmpty());
    EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), 1);

    // No restart in between: a closed popup may show again in the same run while its count, 1
    // here, is below the limit. `dismiss` now presses the redirect button.
    EXPECT_TRUE(showOnce(&dismiss));
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://corvalen.test/plans")});
    EXPECT_EQ(eventsNamed(QStringLiteral("launch_url_home_notice")).size(), 1u);
    EXPECT_EQ(m_store->getInt(QStringLiteral("homeNoticePopupCount")), 2);
}

TEST_F(HomeNotice, TheHomeStartShowsItAndASecondCallAddsNone)
{
    // Clearing the hook gives the page its own start-up checks back. It has to happen before
    // restart(), which builds the page that runs them.
    setHomeStartupChecks({});
    setConfig({{"home_popup", "Maintenance tonight"}});
    restart();
    ASSERT_TRUE(waitUntil([&]() { return noticeDialog() != nullptr; }));
    // While it shows, another call (a resume) adds nothing.
    bool done = false;
    QObject context;
    // The second task must finish while the first dialog is still open, so waiting for `done` does
    // not need anyone to close it.
    QCoro::connect(showHomeNoticePopup(home()), &context, [&done]() { done = true; });
    ASSERT_TRUE(waitUntil([&]() { return done; }));
    // Counts through all routes of the root navigator, since noticeDialog() sees only the top one
    // and would miss a second notice stacked with it.
    int notices = 0;
    for (auto *route : app().root->rootNavigator()->routes())
        notices +=
            route->page() && route->page()->objectName() == QLatin1String("home_notice_dialog");
    EXPECT_EQ(notices, 1);
    dismiss(noticeDialog());
    ASSERT_TRUE(waitUntil([&]() { return !noticePopupShowing(); }));
}

// Runs the popup and the bar once per app key.
class HomeNoticeLooks : public HomeNotice, public ::testing::WithParamInterface<const char *> {};

TEST_P(HomeNoticeLooks, PopupAndBarScreenshots)
{
    // Must be set before the first app() call, which builds the root for this key.
    m_appKey = QString::fromLatin1(GetParam());
    setConfig(
        {{"home_popup",
          "Scheduled maintenance tonight from 01:00 to 03:00 UTC. Connections may drop briefly."},
         {"home_popup_link", "https://corvalen.test/status"},
         {"home_notice_bar",
          "New servers in Osaka and Singapore are now available for every plan"}});
    app();
    processEvents();
    auto *homePage = qobject_cast<HomePage *>(home());
    ASSERT_NE(homePage, nullptr);
    // The bar belongs to the first brand alone: with the same configuration the second brand
    // builds none, though both show the popup.
    if (m_appKey == QLatin1String("corvalen")) {
        ASSERT_NE(homePage->noticeBar(), nullptr);
        EXPECT_EQ(homePage->noticeBar()->height(), NoticeBar::kHeight);
        EXPECT_TRUE(homePage->noticeBar()->isScrolling());
        saveScreenshot(&app().window, QStringLiteral("home_notice_bar_") + m_appKey);
    } else {
        EXPECT_EQ(homePage->noticeBar(), nullptr);
    }
    bool done = false;
    QObject context;
    QCoro::connect(showHomeNoticePopup(home()), &context, [&done]() { done = true; });
    ASSERT_TRUE(waitUntil([&]() { return noticeDialog() != nullptr; }));
    processEvents();
    saveScreenshot(&app().window, QStringLiteral("home_notice_popup_") + m_appKey);
    // The close button exists because a link is configured, and using it leaves the launcher
    // alone.
    pressClose(noticeDialog());
    ASSERT_TRUE(waitUntil([&]() { return done; }));
}

INSTANTIATE_TEST_SUITE_P(Brands, HomeNoticeLooks, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

class NoticeBarTest : public HomeNotice {};

// The bar is built even when it has nothing to show, hidden and with no height. The later
// configuration updates that same widget, so the pointer taken before it stays good.
TEST_F(NoticeBarTest, AnEmptyBarTakesNoHeightAndNoTimer)
{
    setConfig({{"home_notice_bar", ""}});
    app();
    processEvents();
    auto *bar = qobject_cast<HomePage *>(home())->noticeBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->height(), 0);
    EXPECT_FALSE(bar->isScrolling());
    // Text from a later configuration brings it in.
    setConfig({{"home_notice_bar", "Hello"}});
    processEvents();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->height(), NoticeBar::kHeight);
    EXPECT_TRUE(bar->isScrolling());
}

// Measures the speed over at least 20 pixels, which takes about 0.4 s at fifty pixels a second;
// the five seconds are only slack for a slow machine. The rest checks that scrolling halts and
// resumes for a covering page, a hidden window and a minimised one.
TEST_F(NoticeBarTest, ScrollsLeftAtFiftyPixelsASecondAndStopsWhileCoveredOrHidden)
{
    setConfig({{"home_notice_bar", "Short"}});
    app();
    processEvents();
    auto *bar = qobject_cast<HomePage *>(home())->noticeBar();
    ASSERT_TRUE(bar && bar->isScrolling());
    QElapsedTimer clock;
    clock.start();
    const qreal start = bar->scrollOffset();
    const int before = bar->frames();
    ASSERT_TRUE(
        waitUntil([&]() { return bar->scrollOffset() - start >= 20; }, std::chrono::seconds(5)));
    // Pixels over milliseconds, scaled to seconds: 20.5 pixels in 410 ms give 50. The lower bound
    // of 1 keeps the division defined if the clock still reads 0.
    const qreal speed =
        (bar->scrollOffset() - start) * 1000.0 / std::max<qint64>(1, clock.elapsed());
    EXPECT_NEAR(speed, NoticeBar::kSpeed, 15);
    EXPECT_GT(bar->frames(), before);

    // Covered by a page: no timer, the text stays where it was.
    goToRoute(home(), QStringLiteral("store"));
    ASSERT_TRUE(waitUntil([&]() { return !bar->isVisible(); }));
    processEvents();
    EXPECT_FALSE(bar->isScrolling());
    // Both the offset and the frame count are held, so a timer that kept painting without moving
    // the text would be caught too.
    const qreal held = bar->scrollOffset();
    const int heldFrames = bar->frames();
    processEvents();
    EXPECT_EQ(bar->scrollOffset(), held);
    EXPECT_EQ(bar->frames(), heldFrames);
    // Pops the store page off the shell navigator, which uncovers the bar and must restart it
    // without a new configuration.
    app().router().shellNavigator()->maybePop();
    ASSERT_TRUE(waitUntil([&]() { return bar->isScrolling(); }));

    // The window hidden, then minimised.
    app().window.hide();
    ASSERT_TRUE(waitUntil([&]() { return !bar->isScrolling(); }));
    app().window.show();
    ASSERT_TRUE(waitUntil([&]() { return bar->isScrolling(); }));
    app().window.showMinimized();
    ASSERT_TRUE(waitUntil([&]() { return !bar->isScrolling(); }));
    app().window.showNormal();
    ASSERT_TRUE(waitUntil([&]() { return bar->isScrolling(); }));
}

// The launch is waited for, since it need not have happened when the click returns. One tap must
// give one launch and one logged event.
TEST_F(NoticeBarTest, ATapOpensTheBarsLink)
{
    setConfig(
        {{"home_notice_bar", "Read more"}, {"home_notice_bar_link", "https://corvalen.test/news"}});
    app();
    processEvents();
    auto *bar = qobject_cast<HomePage *>(home())->noticeBar();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !m_launcher->launched.isEmpty(); }));
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://corvalen.test/news")});
    EXPECT_EQ(eventsNamed(QStringLiteral("launch_url_home_notice_bar")).size(), 1u);
}

} // namespace homenotice_test

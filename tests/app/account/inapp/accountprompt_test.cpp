// The account-required prompt: where its results lead by route name, when a page that
// cannot work without an account closes after a dismissal, the blur behind the dialog,
// and how the dialog looks over the real home page of both brands.
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/foundation/localization.h"
#include "app/shell/routes.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/shell/launcherfixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"
#include "tests/support/scopedconnection.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace toolkit = corvalen::toolkit;

namespace accountprompt_test {

// Stands in for the page a route name opens: only its name matters here.
toolkit::Page *standInPage(const toolkit::NavigationState &state)
{
    auto *page = new toolkit::Page;
    // The object name carries the route name, which is what stack() and open() compare later.
    page->setObjectName(state.name);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(state.name));
    page->setAutoFillBackground(true);
    return page;
}

// A navigator whose routes "home", "unbind", "code" and "login" are stand-in pages, so the
// prompt is seen from the outside exactly as the app's pages use it.
class PromptRoutes : public ::testing::Test {
protected:
    // Builds a small route tree with "home" at the root and the other three pages as its children,
    // so the expected stacks all begin with "home".
    void SetUp() override
    {
        TranslationStore::shared().resetForTesting();
        TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
        std::vector<toolkit::RouteNode> children;
        for (const char *name : {"unbind", "code", "login"})
            children.push_back(toolkit::RouteNode::route(QString::fromLatin1(name),
                                                         QString::fromLatin1(name), &standInPage));
        toolkit::RouterConfig config;
        config.routes.push_back(toolkit::RouteNode::route(
            QStringLiteral("/"), QStringLiteral("home"), &standInPage, {}, std::move(children)));
        // This is the key the app itself uses, so code that looks up the navigator through it
        // reaches the one built here.
        config.navigatorKey = &navigatorKey();
        m_router = std::make_unique<toolkit::Router>(std::move(config));
        m_window.resize(420, 720);
        m_navigator = m_router->createNavigator(&m_window);
        // The window has no layout, so the navigator would not take the window's size by itself.
        m_navigator->resize(m_window.size());
        m_window.show();
        processEvents();
    }
    void TearDown() override
    {
        // The router goes first, while the window is still alive, and pending events are handled
        // before the translations are reset.
        m_router.reset();
        processEvents();
        TranslationStore::shared().resetForTesting();
    }

    // Lists the page names from the bottom of the stack to the top. An open dialog is a route too
    // and adds an entry of its own.
    QStringList stack() const
    {
        QStringList out;
        for (toolkit::Route *route : m_navigator->routes())
            out << route->page()->objectName();
        return out;
    }
    toolkit::Page *top() const { return m_navigator->currentRoute()->page(); }
    // Null whenever the topmost route is not the prompt, so it also tells whether the dialog is
    // open.
    AlertDialogBox *dialog() const { return qobject_cast<AlertDialogBox *>(top()); }

    // Navigates from whatever is on top and returns null if a page of another name ends up there,
    // which the tests assert against.
    toolkit::Page *open(const QString &name)
    {
        goToRoute(top(), name);
        processEvents();
        return top()->objectName() == name ? top() : nullptr;
    }

    // Starts the prompt over `page`; `done` turns true once its result is handled.
    void prompt(toolkit::Page *page, bool closeOnCancel)
    {
        // The window is the context object of the callback. Nothing sets m_done back to false, so
        // a test can follow just one prompt with it.
        QCoro::connect(promptAccountRequired(page, closeOnCancel), &m_window,
                       [this]() { m_done = true; });
        processEvents();
    }

    QWidget m_window;
    std::unique_ptr<toolkit::Router> m_router;
    toolkit::Navigator *m_navigator = nullptr;
    bool m_done = false;
};

enum class Choice { Register, Login };

struct ResultCase {
    const char *name;
    bool closeOnCancel;
    Choice choice;
    // Bottom first and including the page the choice leads to, which the test later drops again by
    // going back.
    QStringList stackAfter;
};

class PromptResults : public PromptRoutes, public ::testing::WithParamInterface<ResultCase> {};

// Clicks one of the two buttons over the "unbind" page and compares the whole stack, not just its
// top, because replacing and pushing differ only in what lies below the new page.
TEST_P(PromptResults, LeadToTheRouteByName)
{
    const ResultCase &c = GetParam();
    toolkit::Page *devices = open(QStringLiteral("unbind"));
    ASSERT_NE(devices, nullptr);
    prompt(devices, c.closeOnCancel);
    ASSERT_NE(dialog(), nullptr);
    // The register button is the dialog's primary one; the login button has no accessor and is
    // found by its object name.
    QWidget *button =
        c.choice == Choice::Register
            ? dialog()->primaryButton()
            : dialog()->findChild<QWidget *>(QStringLiteral("account_required_login"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return m_done; }));
    processEvents();
    EXPECT_EQ(stack(), c.stackAfter);
    // Going back from the new page leads past a replaced asking page.
    m_navigator->pop();
    processEvents();
    // Expects the same stack without its last entry: home, unbind, code becomes home, unbind after
    // a push, while home, code becomes just home after a replacement.
    EXPECT_EQ(stack(), c.stackAfter.mid(0, c.stackAfter.size() - 1));
}

const QString kHome = QStringLiteral("home");
const QString kDevices = QStringLiteral("unbind");

// Both choices with both values of closeOnCancel. The flag matters beyond cancelling: with true
// the new page takes the place of the asking one, with false it is pushed on top of it.
INSTANTIATE_TEST_SUITE_P(
    Choices, PromptResults,
    ::testing::Values(
        ResultCase{"RegisterReplacesTheAskingPage",
                   true,
                   Choice::Register,
                   {kHome, QStringLiteral("code")}},
        ResultCase{
            "RegisterIsPushed", false, Choice::Register, {kHome, kDevices, QStringLiteral("code")}},
        ResultCase{
            "LoginReplacesTheAskingPage", true, Choice::Login, {kHome, QStringLiteral("login")}},
        ResultCase{
            "LoginIsPushed", false, Choice::Login, {kHome, kDevices, QStringLiteral("login")}}),
    [](const auto &info) { return std::string(info.param.name); });

struct DismissCase {
    const char *name;
    std::chrono::milliseconds dismissAt;
};

class PromptDismissal : public PromptRoutes, public ::testing::WithParamInterface<DismissCase> {};

// Opens the prompt with closeOnCancel, dismisses it with Escape at a given time and measures when
// the asking page leaves the stack. One row dismisses before the closing delay has passed and one
// long after it, so both sides of the maximum below are exercised.
TEST_P(PromptDismissal, ClosesTheAskingPageNoEarlierThanTheDelay)
{
    const DismissCase &c = GetParam();
    toolkit::Page *devices = open(QStringLiteral("unbind"));
    ASSERT_NE(devices, nullptr);
    QElapsedTimer clock;
    qint64 dismissedAt = -1;
    // Minus one means not yet. If the page never left the stack, this value would fail the lower
    // bound at the end.
    qint64 closedAt = -1;
    // Declared after the clock and the two times it captures by reference, so it is destroyed
    // before them.
    const ScopedConnection watch(
        QObject::connect(m_navigator, &toolkit::Navigator::stackChanged, &m_window, [&]() {
            // Opening and closing the dialog change the stack as well, but "unbind" is still
            // listed then. Only the first change without it counts as the closing.
            if (closedAt < 0 && !stack().contains(kDevices))
                closedAt = clock.elapsed();
        }));
    clock.start();
    prompt(devices, true);
    ASSERT_NE(dialog(), nullptr);
    // Timed from the prompt; on a slow machine the dismissal may come later than asked,
    // which the expectation below follows.
    const auto untilDismissal = std::max<qint64>(0, c.dismissAt.count() - clock.elapsed());
    // The time already spent since the clock started is taken off: with 30 ms gone, a dismissal
    // wanted at 100 ms is set for 70 ms from now, and with 150 ms gone it fires at once.
    QTimer::singleShot(std::chrono::milliseconds(untilDismissal), Qt::PreciseTimer, &m_window,
                       [&]() {
                           // The real time is noted just before the key press, because the bounds
                           // are built on this value and not on the requested one.
                           dismissedAt = clock.elapsed();
                           QTest::keyClick(m_navigator, Qt::Key_Escape);
                       });
    ASSERT_TRUE(waitUntil([this]() { return m_done; }, 8s));
    EXPECT_EQ(stack(), QStringList{kHome});
    // Shows that the timer did fire, so the prompt was ended by the key press.
    ASSERT_GE(dismissedAt, 0);
    RecordProperty("dismissed_ms", int(dismissedAt));
    RecordProperty("closed_ms", int(closedAt));
    // The asking page closes 350 ms after the prompt opened, or at the dismissal if later.
    constexpr qint64 closeDelayMs = 350;
    const qint64 expected = std::max<qint64>(dismissedAt, closeDelayMs);
    // Dismissed at 100 ms, the page is expected at 350 ms and may close between 330 and 600 ms.
    // Dismissed at 2000 ms, it may close between 1980 and 2250 ms.
    EXPECT_GE(closedAt, expected - 20) << "dismissed at " << dismissedAt;
    EXPECT_LE(closedAt, expected + 250) << "dismissed at " << dismissedAt;
}

INSTANTIATE_TEST_SUITE_P(Times, PromptDismissal,
                         ::testing::Values(DismissCase{"After100ms", 100ms},
                                           DismissCase{"After2s", 2000ms}),
                         [](const auto &info) { return std::string(info.param.name); });

// A single round of events is enough here: with closeOnCancel false there is no closing delay, so
// the prompt is done at once.
TEST_F(PromptRoutes, WithoutCloseOnCancelADismissalLeavesThePage)
{
    toolkit::Page *devices = open(QStringLiteral("unbind"));
    ASSERT_NE(devices, nullptr);
    prompt(devices, false);
    QTest::keyClick(m_navigator, Qt::Key_Escape);
    processEvents();
    EXPECT_TRUE(m_done);
    EXPECT_EQ(stack(), (QStringList{kHome, kDevices}));
}

TEST_F(PromptRoutes, AnAskingPageGoneMeanwhileHandsOverToTheCurrentPage)
{
    toolkit::Page *devices = open(QStringLiteral("unbind"));
    ASSERT_NE(devices, nullptr);
    prompt(devices, true);
    ASSERT_NE(dialog(), nullptr);
    // Takes the page out from under the dialog, which stays on top and can still be answered.
    m_navigator->removeRoute(devices->route());
    processEvents();
    QTest::mouseClick(dialog()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return m_done; }));
    processEvents();
    // Pushed over what is current now, since nothing is left to replace.
    EXPECT_EQ(stack(), (QStringList{kHome, QStringLiteral("code")}));
}

// Like the test before, but with a dismissal. Escape must not close another page in place of the
// one that has left, which here would be "home".
TEST_F(PromptRoutes, AnAskingPageGoneMeanwhileIsNotClosedAgain)
{
    toolkit::Page *devices = open(QStringLiteral("unbind"));
    ASSERT_NE(devices, nullptr);
    prompt(devices, true);
    m_navigator->removeRoute(devices->route());
    processEvents();
    QTest::keyClick(m_navigator, Qt::Key_Escape);
    processEvents();
    // No delay to wait for and nothing to close: the page now current stays.
    EXPECT_TRUE(m_done);
    EXPECT_EQ(stack(), QStringList{kHome});
}

TEST_F(PromptRoutes, BlursWhatLiesBehindWhileOpen)
{
    toolkit::Page *devices = open(QStringLiteral("unbind"));
    ASSERT_NE(devices, nullptr);
    prompt(devices, false);
    ASSERT_NE(dialog(), nullptr);
    // The effect sits on the container of the asking page's route, so the page's own widget is not
    // the place to look for it.
    auto *blur =
        qobject_cast<QGraphicsBlurEffect *>(devices->route()->container()->graphicsEffect());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->blurRadius(), kAccountPromptBlurRadius);
    // The dialog has a container of its own and must stay sharp.
    EXPECT_EQ(dialog()->graphicsEffect(), nullptr);
    // The page under the asking one is hidden: nothing to blur there.
    EXPECT_EQ(m_navigator->routes().first()->container()->graphicsEffect(), nullptr);
    QTest::keyClick(m_navigator, Qt::Key_Escape);
    processEvents();
    // Looked up anew and not through the earlier pointer, because Qt deletes an effect when it is
    // taken off its widget.
    EXPECT_EQ(devices->route()->container()->graphicsEffect(), nullptr);
}

TEST_F(PromptRoutes, TheDialogSaysWhatItAsks)
{
    // Asked from the home page this time, as the texts and the layout do not depend on which page
    // asks.
    prompt(top(), false);
    AlertDialogBox *box = dialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->options().title, translate(QStringLiteral("account_required_title")));
    EXPECT_EQ(box->paragraphTexts(),
              QStringList{translate(QStringLiteral("account_required_msg"))});
    auto *primary = qobject_cast<toolkit::StyledButton *>(box->primaryButton());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), translate(QStringLiteral("account_required_register")));
    auto *login = box->findChild<toolkit::StyledButton *>(QStringLiteral("account_required_login"));
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->text(), translate(QStringLiteral("account_required_login")));
    // Centred below the register button, which takes the whole width.
    const QRect primaryRect(primary->mapTo(box, QPoint()), primary->size());
    // Both rectangles are mapped into the dialog's coordinates, since the buttons need not share a
    // parent and their own positions could not be compared.
    const QRect loginRect(login->mapTo(box, QPoint()), login->size());
    EXPECT_GT(loginRect.top(), primaryRect.bottom());
    // Two pixels of slack, because QRect centres are whole numbers and widths of odd and even size
    // round differently.
    EXPECT_LE(std::abs(loginRect.center().x() - primaryRect.center().x()), 2);
    EXPECT_LT(loginRect.width(), primaryRect.width());
}

// Over the real home page of each brand, for a person to look at.
class PromptLook : public LauncherFixture, public ::testing::WithParamInterface<const char *> {};

// Takes a picture per brand without comparing pixels. The checks cover the dialog, the blur behind
// it and that the picture could be saved.
TEST_P(PromptLook, OverABlurredHomePage)
{
    // The brand is set before the first use of app() in this test.
    m_appKey = QString::fromLatin1(GetParam());
    toolkit::Page *home = app().topPage();
    ASSERT_NE(home, nullptr);
    bool done = false;
    QCoro::connect(promptAccountRequired(home, false), &app().window, [&done]() { done = true; });
    processEvents();
    auto *route = app().root->rootNavigator()->currentRoute();
    auto *box = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
    ASSERT_NE(box, nullptr);
    // The dialog is the current route, so the page below it has to be asked for as the current
    // page route.
    auto *behind = app().root->rootNavigator()->currentPageRoute();
    ASSERT_NE(behind, nullptr);
    EXPECT_NE(qobject_cast<QGraphicsBlurEffect *>(behind->container()->graphicsEffect()), nullptr);
    processEvents();
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    // Saving an image does not create missing directories.
    QDir().mkpath(dir);
    const QImage shot = app().window.grab().toImage();
    EXPECT_TRUE(
        shot.save(dir + QStringLiteral("/account_required_") + m_appKey + QStringLiteral(".png")));
    QTest::keyClick(app().root->rootNavigator(), Qt::Key_Escape);
    // Waits for the prompt to finish before the local flag that its callback writes to goes out of
    // scope.
    ASSERT_TRUE(waitUntil([&done]() { return done; }));
    EXPECT_EQ(behind->container()->graphicsEffect(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Brands, PromptLook, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace accountprompt_test

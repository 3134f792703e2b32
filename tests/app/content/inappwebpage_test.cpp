// The in-app web page: the address rules over a recording view, then the real engine
// under an X display of its own (offscreen draws nothing for it).
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/content/inappwebpage.h"
#include "app/foundation/localization.h"
#include "platform/settings/settings.h"
#include "platform/webview/embeddedwebview.h"
#include "platform/webview/fakeembeddedwebview.h"
#include "tests/app/content/tours/toursfixture.h"
#include "tests/support/drawnpixels.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/styledbutton.h"

#include <unistd.h>

namespace inappwebpage_test {

using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::platform::EmbeddedWebView;
using corvalen::platform::FakeEmbeddedWebView;

// As in the app, nothing asks Qt for a shared OpenGL context at the start: the web view
// makes it when the engine is first loaded.

const QString kSearch = QStringLiteral("https://search.test/?q=");

// Base of the tests here: a test that calls useFakeView() runs over a recording view, and one that
// doesn't gets the real engine. The view factory and the engine check belong to the process, not
// to the fixture, so both are put back around each test.
class WebPage : public ContentFixture {
protected:
    void SetUp() override
    {
        ContentFixture::SetUp();
        // A fixed search prefix lets the tables below spell out the whole expected address.
        corvalen::platform::Settings::instance().setForTesting("web_search_url",
                                                               kSearch.toStdString());
        // A verdict left by an earlier test would otherwise decide whether this one gets an
        // engine.
        corvalen::platform::resetWebEngineCheckForTesting();
    }

    void TearDown() override
    {
        // An empty factory brings the real view back; a fake left in place would be handed to the
        // engine tests that follow in the same process.
        corvalen::platform::setEmbeddedWebViewFactoryForTesting({});
        ContentFixture::TearDown();
        // Called without a limit, so the 1 ms one of a NoWebEngine row does not carry over to the
        // next test.
        corvalen::platform::resetWebEngineCheckForTesting();
    }

    // Call it before openAt(): the page makes its view while it opens, and a factory set later
    // would not reach it.
    void useFakeView()
    {
        corvalen::platform::setEmbeddedWebViewFactoryForTesting(
            [](QWidget *parent) -> EmbeddedWebView * { return new FakeEmbeddedWebView(parent); });
    }

    // Goes to `location` and waits for the page to be on top and mounted. A timeout is recorded as
    // a failure but does not stop the test, so callers check the result for null. With the real
    // engine webView() can still be null on return, as the engine check may be running;
    // openEngineAt() waits for that too.
    InAppWebPage *openAt(const QString &location)
    {
        // Qt gives keyboard focus only inside the active window, and the focus checks below depend
        // on it.
        app().root->window()->activateWindow();
        app().router().go(location);
        InAppWebPage *page = nullptr;
        // The cast is made again on each poll, and gives null while some other page is on top.
        EXPECT_TRUE(waitUntil([&] {
            page = qobject_cast<InAppWebPage *>(app().topPage());
            return page && page->mounted();
        }));
        // One more round of events, so that what mounting has queued is done before the test
        // looks.
        processEvents();
        return page;
    }

    // Null when the page has no view or has a real one, so a forgotten useFakeView() shows up at
    // the caller's ASSERT_NE.
    static FakeEmbeddedWebView *fakeOf(InAppWebPage *page)
    {
        return dynamic_cast<FakeEmbeddedWebView *>(page->webView());
    }

    // Types key by key and presses Return, as a user would. The box is not emptied first, so the
    // text is added to whatever stands there; the callers start from an empty box.
    void type(InAppWebPage *page, const QString &text)
    {
        page->addressBox()->setFocus();
        QTest::keyClicks(page->addressBox(), text);
        QTest::keyClick(page->addressBox(), Qt::Key_Return);
    }
};

// ---- the rules, over a recording view

struct TypedRow {
    // Becomes the end of the test's name through the lambda under the table, so googletest takes
    // only letters, digits and underscores here, and no two rows may share it.
    const char *name;
    const char *typed;
    const char *loaded;   // nullptr: nothing loaded
    const char *launched; // nullptr: nothing launched
};

// Each row opens its own page with its own fake view, so what the view recorded comes from that
// row alone.
class WebPageTyped : public WebPage, public ::testing::WithParamInterface<TypedRow> {};

TEST_P(WebPageTyped, OpensWhatWasTypedInsideOutsideOrNowhere)
{
    useFakeView();
    InAppWebPage *page = openAt(QStringLiteral("/webPage"));
    ASSERT_NE(page, nullptr);
    FakeEmbeddedWebView *view = fakeOf(page);
    ASSERT_NE(view, nullptr);
    // Signed in: a placeholder the user types would have a token to be filled with.
    corvalen::toolkit::readModel<UserModel>(app().root)
        ->setUser(userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tok-9"),
                             {{"status", "ok"}}));
    type(page, QString::fromUtf8(GetParam().typed));
    processEvents();
    // A null row value becomes an empty list, so the one comparison below checks both cases:
    // exactly this one load, or none at all.
    const QList<QUrl> loaded =
        GetParam().loaded ? QList<QUrl>{QUrl(QString::fromUtf8(GetParam().loaded))} : QList<QUrl>{};
    EXPECT_EQ(view->loaded, loaded);
    // A launch may come later than the key press, so it is waited for. That nothing was launched
    // can't be waited for; there the test runs another round of events and then looks.
    if (GetParam().launched) {
        ASSERT_TRUE(waitUntil([&] { return !m_launcher->launched.isEmpty(); }));
        EXPECT_EQ(m_launcher->launched, QList<QUrl>{QUrl(QString::fromUtf8(GetParam().launched))});
        // One launch is reported once, so a second event for the same address would fail here.
        EXPECT_EQ(eventsNamed(QStringLiteral("launch_url")).size(), 1u);
    } else {
        processEvents();
        EXPECT_TRUE(m_launcher->launched.isEmpty());
    }
    // Enter always gives the focus back to the page.
    EXPECT_FALSE(page->addressBox()->hasFocus());
    // Refresh is shown only while the address is not being edited, so seeing it proves that the
    // bar has swapped its buttons back.
    EXPECT_TRUE(page->reloadButton()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebPageTyped,
    ::testing::Values(
        TypedRow{"bareHost", "wiki.example.org/a", "https://wiki.example.org/a", nullptr},
        TypedRow{"ipWithPort", "127.0.0.1:8443/a?b=1", "https://127.0.0.1:8443/a?b=1", nullptr},
        TypedRow{"withScheme", "http://plain.example/", "http://plain.example/", nullptr},
        TypedRow{"searchAsTyped", "how to connect", "https://search.test/?q=how%20to%20connect",
                 nullptr},
        TypedRow{"searchIsOneEncodedQuery", "c++ & rust #1",
                 "https://search.test/?q=c%2B%2B%20%26%20rust%20%231", nullptr},
        TypedRow{"searchKeepsBracesAsTyped", "{{token}}",
                 "https://search.test/?q=%7B%7Btoken%7D%7D", nullptr},
        TypedRow{"outsideAsTyped", "mailto:help@x.test?subject={{token}}", nullptr,
                 "mailto:help@x.test?subject={{token}}"},
        TypedRow{"mailGoesOutside", "mailto:a@b", nullptr, "mailto:a@b"},
        TypedRow{"fileNowhere", "file:///etc/hostname", nullptr, nullptr},
        TypedRow{"javascriptNowhere", "javascript:alert(1)", nullptr, nullptr},
        TypedRow{"dataNowhere", "data:text/html,<b>x</b>", nullptr, nullptr},
        TypedRow{"aboutNowhere", "about:blank", nullptr, nullptr}),
    [](const auto &i) { return std::string(i.param.name); });

struct InitRow {
    const char *name;
    const char *location;
    // nullptr: nothing loaded.
    const char *loaded;
};

// Same rules as for typing, but the address comes with the route, so nothing is typed and the
// view's record is read as soon as the page is open.
class WebPageInit : public WebPage, public ::testing::WithParamInterface<InitRow> {};

TEST_P(WebPageInit, LoadsOnlyAnHttpFirstAddress)
{
    useFakeView();
    InAppWebPage *page = openAt(QString::fromUtf8(GetParam().location));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(fakeOf(page), nullptr);
    // The whole list is compared, so a refused address must leave no load behind, not even one of
    // a blank page.
    const QList<QUrl> loaded =
        GetParam().loaded ? QList<QUrl>{QUrl(QString::fromUtf8(GetParam().loaded))} : QList<QUrl>{};
    EXPECT_EQ(fakeOf(page)->loaded, loaded);
    // The first address is never written into the box.
    EXPECT_TRUE(page->addressBox()->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebPageInit,
    ::testing::Values(InitRow{"https", "/webPage?initUrl=https%3A%2F%2Fa.example%2Fp",
                              "https://a.example/p"},
                      InitRow{"absent", "/webPage", nullptr},
                      InitRow{"file", "/webPage?initUrl=file:///etc/hostname", nullptr},
                      InitRow{"javascript", "/webPage?initUrl=javascript:alert(1)", nullptr},
                      InitRow{"data", "/webPage?initUrl=data:text/html,x", nullptr}),
    [](const auto &i) { return std::string(i.param.name); });

// Walks the bar through its two states, editing and not editing, and then drives the history
// buttons from the fake view. Each focus change is followed by a wait, because the swap of the
// buttons comes after it.
TEST_F(WebPage, TheFocusSwapsTheButtonsAndHistoryEnablesBackAndForward)
{
    useFakeView();
    InAppWebPage *page = openAt(QStringLiteral("/webPage"));
    ASSERT_NE(page, nullptr);
    FakeEmbeddedWebView *view = fakeOf(page);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(page->backButton()->isEnabled());
    EXPECT_FALSE(page->forwardButton()->isEnabled());
    // The page opens with the focus in its address field: the field's own buttons show.
    ASSERT_TRUE(waitUntil([&] { return page->addressBox()->hasFocus(); }));
    EXPECT_TRUE(page->clearButton()->isVisible());
    page->addressBox()->clearFocus();
    ASSERT_TRUE(waitUntil([&] { return page->reloadButton()->isVisible(); }));
    EXPECT_FALSE(page->clearButton()->isVisible());

    page->addressBox()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page->clearButton()->isVisible(); }));
    EXPECT_TRUE(page->goButton()->isVisible());
    EXPECT_FALSE(page->reloadButton()->isVisible());
    QTest::keyClicks(page->addressBox(), QStringLiteral("abc"));
    // Clicking Clear must leave the focus in the address box: were it lost, the swap would hide
    // Clear and Go while the user still means to type.
    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(page->addressBox()->text().isEmpty());
    EXPECT_TRUE(page->addressBox()->hasFocus());
    page->addressBox()->clearFocus();
    ASSERT_TRUE(waitUntil([&] { return page->reloadButton()->isVisible(); }));
    EXPECT_FALSE(page->goButton()->isVisible());

    // The arguments are back, then forward. The buttons are checked with no wait, so they must
    // follow the view's change at once.
    view->setHistory(true, false);
    EXPECT_TRUE(page->backButton()->isEnabled());
    EXPECT_FALSE(page->forwardButton()->isEnabled());
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    QTest::mouseClick(page->reloadButton(), Qt::LeftButton);
    // The order and the number both count: one click gives exactly one call to the view.
    EXPECT_EQ(view->calls, (QStringList{QStringLiteral("back"), QStringLiteral("reload")}));
}

// Follows the Tab key for three steps. The fake view has no history here, so back and forward are
// disabled and Qt passes over them; the stop after Go is therefore Refresh.
TEST_F(WebPage, TabGoesFromTheAddressThroughItsButtonsToTheHistoryButtons)
{
    useFakeView();
    InAppWebPage *page = openAt(QStringLiteral("/webPage"));
    ASSERT_NE(page, nullptr);
    page->addressBox()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return page->clearButton()->isVisible(); }));
    QList<QWidget *> visited;
    for (int i = 0; i < 3; ++i) {
        // Sent to whichever widget has the focus now, so each step starts where the last one
        // ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        processEvents();
        visited << QApplication::focusWidget();
    }
    EXPECT_EQ(visited,
              (QList<QWidget *>{page->clearButton(), page->goButton(), page->reloadButton()}))
        << "Refresh shows as the address is left, and Tab stops there";
    // The third Tab took the focus out of the address group, which hides Go.
    EXPECT_FALSE(page->goButton()->isVisible());
}

// Greyed back and forward icons as drawn on the bar: seen (3:1 for a control's icon on
// what is behind it), and fainter than when they can be pressed.
class WebPageBar : public WebPage, public ::testing::WithParamInterface<const char *> {};

TEST_P(WebPageBar, GreyedHistoryIconsShowAndStayFainterThanPressableOnes)
{
    // The brand is chosen before the first app() call, which openAt() makes.
    m_appKey = QString::fromLatin1(GetParam());
    useFakeView();
    InAppWebPage *page = openAt(QStringLiteral("/webPage"));
    ASSERT_NE(page, nullptr);
    FakeEmbeddedWebView *view = fakeOf(page);
    ASSERT_NE(view, nullptr);
    // No address being typed: the history buttons are on the bar.
    page->addressBox()->clearFocus();
    ASSERT_TRUE(waitUntil([&] { return page->backButton()->isVisible(); }));
    // Reads the button out of a grab of the whole window, so that the background is the bar really
    // behind it. The inset of 6 pixels on each side keeps the button's edge out of the reading: a
    // button of 36 by 36 is read as 24 by 24.
    auto reading = [&](QWidget *button) {
        const QRect area(button->mapTo(&app().window, QPoint(0, 0)), button->size());
        return readText(app().window.grab().toImage(), area.adjusted(6, 6, -6, -6));
    };
    for (QWidget *button : {static_cast<QWidget *>(page->backButton()),
                            static_cast<QWidget *>(page->forwardButton())}) {
        SCOPED_TRACE(button->objectName().toStdString());
        view->setHistory(false, false);
        processEvents();
        ASSERT_FALSE(button->isEnabled());
        const TextReading off = reading(button);
        // With too few ink pixels the ratio below would say nothing about the icon.
        EXPECT_GE(off.inkPixels, kMinInkPixels);
        EXPECT_GE(off.ratio(), 3.0)
            << off.ink.name().toStdString() << " on " << off.background.name().toStdString();
        view->setHistory(true, true);
        processEvents();
        ASSERT_TRUE(button->isEnabled());
        const TextReading on = reading(button);
        // The same background in both states means that the two ratios differ through the icon's
        // colour alone.
        EXPECT_EQ(on.background, off.background);
        // A greyed icon at 3.2:1, for example, needs more than 4.8:1 once it can be pressed.
        EXPECT_GT(on.ratio(), off.ratio() * 1.5) << "greyed looks like pressable";
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, WebPageBar, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &i) { return std::string(i.param); });

// ---- the engine

class WebEngine : public WebPage {
protected:
    void SetUp() override
    {
        // The base goes first: it sets up the content folder that the pages are copied into.
        WebPage::SetUp();
        // The demo's help pages, under the test's own content folder.
        const QString from = corvalen::testing::sourceDir() +
                             QStringLiteral("/tools/demo-service/webcontents/pictures/help/");
        const QString to = m_folder.path() + QStringLiteral("/pictures/help/");
        // QFile::copy() makes no folders and does not overwrite, so the target folder must exist
        // and still be without these files.
        QDir().mkpath(to);
        for (const char *name : {"connect.html", "pay.html"})
            ASSERT_TRUE(QFile::copy(from + QLatin1String(name), to + QLatin1String(name)));
    }

    // As openAt(), but also waits for the engine check to end one way or the other. Waiting for
    // the label as well as the view lets a machine without an engine fail at once, with a reason,
    // rather than after the full time limit. Gives null unless there is a real view.
    InAppWebPage *openEngineAt(const QString &location)
    {
        InAppWebPage *page = openAt(location);
        if (page) {
            EXPECT_TRUE(waitUntil([&] { return page->webView() || page->unavailableLabel(); },
                                  corvalen::platform::kWebEngineCheckTimeout));
        }
        if (page && !page->webView())
            ADD_FAILURE() << "no web engine (run under xvfb-run, and not as root)";
        return page && page->webView() ? page : nullptr;
    }

    // The first argument of each recorded signal, in order, so an index into this list is also an
    // index into the spy.
    static QList<QUrl> urlsOf(const QSignalSpy &spy)
    {
        QList<QUrl> out;
        for (const QList<QVariant> &args : spy)
            out << args.at(0).toUrl();
        return out;
    }
};

// Checks the request and not a page: the server only listens and never speaks TLS, so the load
// can't succeed, but the engine must still ask for the https address.
TEST_F(WebEngine, ATypedAddressWithoutSchemeIsRequestedOverHttps)
{
    QTcpServer server;
    // Port 0 lets the system pick a free one, so parallel runs don't collide.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    InAppWebPage *page = openEngineAt(QStringLiteral("/webPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->backButton()->isEnabled());
    // Attached before typing, as a spy records only what is emitted after it was made.
    QSignalSpy seen(page->webView(), &EmbeddedWebView::requestSeen);
    const QString typed = QStringLiteral("127.0.0.1:%1/a").arg(server.serverPort());
    type(page, typed);
    const QUrl wanted(QStringLiteral("https://") + typed);
    ASSERT_TRUE(waitUntil([&] { return urlsOf(seen).contains(wanted); }, std::chrono::seconds(10)));
    // The signal's second argument tells whether the request was let through.
    EXPECT_TRUE(seen.at(int(urlsOf(seen).indexOf(wanted))).at(1).toBool());
}

TEST_F(WebEngine, AFileFirstAddressLoadsNothingAndHistoryFollowsTheLoads)
{
    InAppWebPage *page = openEngineAt(QStringLiteral("/webPage?initUrl=file:///etc/hostname"));
    ASSERT_NE(page, nullptr);
    EmbeddedWebView *view = page->webView();
    // The spies start after the page has opened, so the refused first address is not in them; what
    // they hold comes from the loads made below.
    QSignalSpy seen(view, &EmbeddedWebView::requestSeen);
    QSignalSpy finished(view, &EmbeddedWebView::loadFinished);
    EXPECT_TRUE(view->url().isEmpty());
    EXPECT_FALSE(page->backButton()->isEnabled());
    // A refused address is told by the return value, with no need to wait for a signal.
    EXPECT_FALSE(view->load(QUrl(QStringLiteral("file:///etc/hostname"))));

    const QString base = m_demo->baseUrl() + QStringLiteral("/proxy/web-content/help/");
    ASSERT_TRUE(view->load(QUrl(base + QStringLiteral("connect.html"))));
    // wait() counts only a signal that comes after it is called, so it follows each load directly,
    // before anything else runs the event loop.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(finished.last().at(0).toBool());
    ASSERT_TRUE(view->load(QUrl(base + QStringLiteral("pay.html"))));
    ASSERT_TRUE(finished.wait(10000));
    // The history can change a little after the load has ended, so the button is waited for.
    ASSERT_TRUE(waitUntil([&] { return page->backButton()->isEnabled(); }));
    EXPECT_FALSE(page->forwardButton()->isEnabled());
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    const QString first = base + QStringLiteral("connect.html");
    // The address and the forward button may change at different moments; only both together mean
    // that going back is done.
    EXPECT_TRUE(waitUntil([&] {
        return page->forwardButton()->isEnabled() && view->url().toString() == first;
    })) << view->url().toString().toStdString();
    // Only the refused load named the file, and it never went through.
    int files = 0;
    for (const QList<QVariant> &args : seen) {
        if (args.at(0).toUrl().scheme() != QLatin1String("file"))
            continue;
        ++files;
        EXPECT_FALSE(args.at(1).toBool());
    }
    // Exactly one: the view->load() call above with the file address.
    EXPECT_EQ(files, 1);
}

// ---- an engine that cannot start

// Chromium ends the process it cannot start in; the app goes on, says so and offers the
// browser. Each row makes the engine fail in its own way.
struct NoEngineRow {
    const char *name;
    const char *variable; // set for the check; nullptr: none
    const char *value;
    bool asRoot;        // only as root: Chromium refuses it with the sandbox on
    int checkTimeoutMs; // 0: the real limit
};

// googletest finds this by the row's type and prints the name in its messages; without it the row
// would be shown as raw bytes.
void PrintTo(const NoEngineRow &row, std::ostream *out)
{
    *out << row.name;
}

// Puts the row's fault in place before the test opens the page, because the engine is checked when
// the page needs it.
class NoWebEngine : public WebPage, public ::testing::WithParamInterface<NoEngineRow> {
protected:
    void SetUp() override
    {
        WebPage::SetUp();
        // Skipping here leaves the test body out, but TearDown() still runs.
        if (GetParam().asRoot && geteuid() != 0)
            GTEST_SKIP() << "run as root only (CI is)";
        // This has to come after WebPage::SetUp(), whose own reset would bring the real limit
        // back.
        if (GetParam().checkTimeoutMs)
            corvalen::platform::resetWebEngineCheckForTesting(
                std::chrono::milliseconds(GetParam().checkTimeoutMs));
        if (GetParam().variable)
            qputenv(GetParam().variable, GetParam().value);
    }
    void TearDown() override
    {
        // The environment is the process's own, so a variable left set would also break the engine
        // for the tests that follow.
        if (GetParam().variable)
            qunsetenv(GetParam().variable);
        WebPage::TearDown();
    }
};

// Opens the page with an address, waits for the notice instead of a view, and checks that the
// button hands over the current address: first the route's, then one typed in its place.
TEST_P(NoWebEngine, LeavesTheAppRunningSaysSoAndOffersTheBrowser)
{
    const QString address = QStringLiteral("https://help.corvalen.example/connect?from={{token}}");
    // An earlier test of this process may have loaded it; this page must not.
    const bool loadedBefore = corvalen::platform::isWebEngineLoaded();
    // Encoded as a whole, so that the address's own "?" and "=" stay inside initUrl and don't
    // become part of the route's query.
    InAppWebPage *page = openAt(QStringLiteral("/webPage?initUrl=") +
                                QString::fromLatin1(QUrl::toPercentEncoding(address)));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->unavailableLabel() != nullptr; },
                          corvalen::platform::kWebEngineCheckTimeout));
    processEvents();
    EXPECT_EQ(corvalen::platform::webEngineVerdict(), false);
    EXPECT_EQ(page->webView(), nullptr);
    // The failed check must not have loaded the engine into this process, where its failure would
    // end the app.
    EXPECT_EQ(corvalen::platform::isWebEngineLoaded(), loadedBefore);
    EXPECT_TRUE(page->unavailableLabel()->isVisible());
    EXPECT_EQ(page->unavailableLabel()->text(), translate(QStringLiteral("web_view_unavailable")));
    ASSERT_TRUE(page->openOutsideButton()->isVisible());
    EXPECT_EQ(page->openOutsideButton()->text(),
              translate(QStringLiteral("web_view_open_in_browser")));
    QTest::mouseClick(page->openOutsideButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !m_launcher->launched.isEmpty(); }));
    // The address as the route gave it.
    EXPECT_EQ(m_launcher->launched, QList<QUrl>{QUrl(address)});

    // A typed address is offered in its place; the page and the app go on.
    type(page, QStringLiteral("wiki.example.org/a"));
    processEvents();
    // Cleared, so that the list below holds only what the second click launched.
    m_launcher->launched.clear();
    QTest::mouseClick(page->openOutsideButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !m_launcher->launched.isEmpty(); }));
    EXPECT_EQ(m_launcher->launched,
              QList<QUrl>{QUrl(QStringLiteral("https://wiki.example.org/a"))});
    EXPECT_TRUE(page->reloadButton()->isVisible());
    EXPECT_FALSE(page->backButton()->isEnabled());
}

// Two rows point Qt WebEngine's own path variables at nothing, one relies on being root, and one
// leaves the engine as it is but gives the check 1 ms to answer.
INSTANTIATE_TEST_SUITE_P(
    Failures, NoWebEngine,
    ::testing::Values(NoEngineRow{"RunAsRoot", nullptr, nullptr, true, 0},
                      NoEngineRow{"EngineProcessMissing", "QTWEBENGINEPROCESS_PATH",
                                  "/nonexistent/QtWebEngineProcess", false, 0},
                      NoEngineRow{"ResourcesMissing", "QTWEBENGINE_RESOURCES_PATH", "/nonexistent",
                                  false, 0},
                      NoEngineRow{"NoAnswerInTime", nullptr, nullptr, false, 1}),
    [](const auto &i) { return std::string(i.param.name); });

struct NoEngineShotRow {
    const char *name;
    const char *appKey;
    const char *language;
};

void PrintTo(const NoEngineShotRow &row, std::ostream *out)
{
    *out << row.name;
}

class NoWebEngineScreens : public WebPage, public ::testing::WithParamInterface<NoEngineShotRow> {};

// Saves a picture of the notice for each brand and language, and checks that the longer or shorter
// wording still fits.
TEST_P(NoWebEngineScreens, SayItAndOfferTheBrowser)
{
    m_appKey = QString::fromLatin1(GetParam().appKey);
    // Set before the page opens, so the check meets a missing engine process on any machine.
    qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
    // The app is brought up first, and its language is then changed before the page is built, so
    // the page is made with the right texts.
    app();
    TranslationStore::shared().loadAssetTranslations(QString::fromLatin1(GetParam().language));
    TranslationStore::shared().setLanguage(QString::fromLatin1(GetParam().language));
    InAppWebPage *page =
        openAt(QStringLiteral("/webPage?initUrl=https%3A%2F%2Fhelp.corvalen.example%2F"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->unavailableLabel() != nullptr; },
                          corvalen::platform::kWebEngineCheckTimeout));
    processEvents();
    // The check has answered by now, and this fixture has no TearDown() of its own to remove the
    // variable.
    qunsetenv("QTWEBENGINEPROCESS_PATH");
    const QImage shot = app().window.grab().toImage();
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/web_page_no_engine_") + m_appKey +
                          QLatin1Char('_') + QLatin1String(GetParam().language) +
                          QStringLiteral(".png")));
    // The message and the button are drawn whole, inside the window.
    for (const QWidget *shown : {static_cast<const QWidget *>(page->unavailableLabel()),
                                 static_cast<const QWidget *>(page->openOutsideButton())}) {
        // In the window's coordinates, since a widget's own position is relative to its parent.
        const QRect area(shown->mapTo(&app().window, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), app().window.size()).contains(area));
    }
    // A wrapped label needs more height the narrower it is; if it had less than its text needs at
    // this width, its last lines would be cut.
    EXPECT_GE(page->unavailableLabel()->height(),
              page->unavailableLabel()->heightForWidth(page->unavailableLabel()->width()));
    EXPECT_GE(page->openOutsideButton()->width(), page->openOutsideButton()->sizeHint().width());
    EXPECT_GE(page->openOutsideButton()->height(), page->openOutsideButton()->sizeHint().height());
    // The store is shared by the whole process, so later tests would otherwise read Chinese texts.
    TranslationStore::shared().setLanguage(QStringLiteral("en"));
}

INSTANTIATE_TEST_SUITE_P(BrandsAndLanguages, NoWebEngineScreens,
                         ::testing::Values(NoEngineShotRow{"product", "corvalen", "en"},
                                           NoEngineShotRow{"productChinese", "corvalen", "zh_hans"},
                                           NoEngineShotRow{"secondBrand", "ruvo", "en"},
                                           NoEngineShotRow{"secondBrandChinese", "ruvo",
                                                           "zh_hans"}),
                         [](const auto &i) { return std::string(i.param.name); });

struct WebShotRow {
    const char *name;
    const char *appKey;
};

class WebEngineScreens : public WebEngine, public ::testing::WithParamInterface<WebShotRow> {};

// Loads a demo page in the real engine and saves what the screen shows, once for each brand.
TEST_P(WebEngineScreens, ADemoPage)
{
    m_appKey = QString::fromLatin1(GetParam().appKey);
    // The page comes from the demo service on this machine, so the picture does not depend on the
    // network.
    const QString address =
        m_demo->baseUrl() + QStringLiteral("/proxy/web-content/help/connect.html");
    InAppWebPage *page = openEngineAt(QStringLiteral("/webPage?initUrl=") +
                                      QString::fromLatin1(QUrl::toPercentEncoding(address)));
    ASSERT_NE(page, nullptr);
    QSignalSpy finished(page->webView(), &EmbeddedWebView::loadFinished);
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(finished.last().at(0).toBool());
    // The engine draws through the context the view shared when it loaded the engine.
    ASSERT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(QOpenGLContext::globalShareContext()->isValid());
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    // Chromium paints a frame or two after the load ends: wait for the note's blue box.
    QScreen *screen = QGuiApplication::primaryScreen();
    const QWidget *window = app().root->window();
    QPixmap shot;
    EXPECT_TRUE(waitUntil([&] {
        // Taken from the screen and not with the widget's grab(), so the picture has what the
        // engine really put on the display.
        shot = screen->grabWindow(window->winId());
        const QImage image = shot.toImage();
        // Every second pixel in both directions is enough to hit a box of at least 2 by 2 and
        // costs a quarter of the reads. The colour must match exactly.
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                if (image.pixel(x, y) == qRgb(0xE3, 0xF0, 0xFB))
                    return true;
        return false;
    }));
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    // `shot` is from the last poll, so it is the very picture in which the box was found.
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/web_page_") + m_appKey + QStringLiteral(".png")));
}

INSTANTIATE_TEST_SUITE_P(Brands, WebEngineScreens,
                         ::testing::Values(WebShotRow{"product", "corvalen"},
                                           WebShotRow{"secondBrand", "ruvo"}),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace inappwebpage_test

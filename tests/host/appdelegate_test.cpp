/*
 * Drives AppDelegate inside the test process, with a fake framework and real widgets, and checks
 * what it does about closing, reopening and links. Some tests call the delegate directly; others
 * emit the framework's signals, as a later launch would, and look only at the result. Links are
 * followed as far as the plugin's count of pending links.
 */
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "host/appdelegate.h"
#include "platform/appframework/fakeappframework.h"
#include "platform/plugins/applinksplugin.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"

using corvalen::host::AppDelegate;
using corvalen::platform::AppLinksPlugin;
using corvalen::platform::FakeAppFramework;
using corvalen::testing::processEvents;

namespace {

// Two windows that have been on screen, left in the state a row asks for.
struct Windows {
    Windows()
    {
        for (auto *w : {&first, &second}) {
            w->resize(200, 100);
            w->show();
        }
    }
    QWidget first;
    QWidget second;
};

TEST(AppDelegate, ClosingTheLastWindowDoesNotQuit)
{
    // Set to true first, so that the false read at the end shows that the delegate's side changed
    // it.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

enum class Start { BothVisible, FirstVisible, BothHidden, FirstMinimised };

// The state to start from and the visibility expected after a reopen; for the first window,
// visible also means not minimised.
struct ReopenRow {
    const char *name;
    Start start;
    bool firstVisibleAfter;
    bool secondVisibleAfter;
};

class ReopenTest : public ::testing::TestWithParam<ReopenRow> {};

TEST_P(ReopenTest, BringsWindowsBackOnlyWhenNoneIsVisible)
{
    Windows windows;
    switch (GetParam().start) {
    case Start::BothVisible:
        break;
    case Start::FirstVisible:
        windows.second.hide();
        break;
    case Start::BothHidden:
        windows.first.hide();
        windows.second.hide();
        break;
    case Start::FirstMinimised:
        windows.first.showMinimized();
        windows.second.hide();
        break;
    }
    // Lets the hiding and minimising take effect before hasVisibleWindows() looks at the windows.
    processEvents();
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    // The flag comes from the real windows and is not fixed by the row, so the query and the
    // handler are tested together. In the minimised row the hidden second window is expected back
    // too, which means a minimised window does not count as visible.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(AppDelegate::hasVisibleWindows()));
    processEvents();
    // Qt still reports a minimised window as visible, so isVisible() alone would pass without any
    // restoring.
    EXPECT_EQ(windows.first.isVisible() && !windows.first.isMinimized(),
              GetParam().firstVisibleAfter);
    EXPECT_EQ(windows.second.isVisible(), GetParam().secondVisibleAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Reopen, ReopenTest,
    ::testing::Values(ReopenRow{"all_visible_nothing_changes", Start::BothVisible, true, true},
                      ReopenRow{"one_visible_nothing_changes", Start::FirstVisible, true, false},
                      ReopenRow{"all_hidden_all_shown", Start::BothHidden, true, true},
                      ReopenRow{"minimised_is_restored", Start::FirstMinimised, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// This test creates no window, so neither call has one to bring back, and the answer must still be
// yes.
TEST(AppDelegate, AnswersYesEvenWhenItDoesNothing)
{
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
}

TEST(AppDelegate, ALaterLaunchReopensTheHiddenWindow)
{
    QWidget window;
    window.show();
    processEvents();
    window.hide();
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    // The delegate is only constructed, never called: it has to react to the signal by itself. No
    // events are processed afterwards, so the window must be visible by the time the emit returns.
    Q_EMIT framework.reopenRequested();
    EXPECT_TRUE(window.isVisible());
}

// handedOver is the number of links expected to be pending in the plugin after the call.
struct ActivityRow {
    const char *name;
    QString activity;
    bool withPlugin;
    qsizetype handedOver;
};

class ActivityTest : public ::testing::TestWithParam<ActivityRow> {};

TEST_P(ActivityTest, HandsOverAppLinksAndAlwaysAnswersNo)
{
    corvalen::testing::TestRegistry registry;
    corvalen::platform::PluginHost host;
    AppLinksPlugin *links = AppLinksPlugin::registerWith(registry, host);
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    // The plugin is registered in every row, but the delegate learns of it only here. That lets
    // the "before_plugins" row read a count of 0 from a plugin that would otherwise have received
    // the link.
    if (GetParam().withPlugin)
        delegate.setAppLinks(links);
    EXPECT_FALSE(delegate.continueUserActivity(GetParam().activity));
    EXPECT_EQ(links->pendingLinkCount(), GetParam().handedOver);
}

// Of these rows, one hands a link over: a corvalen: link with the plugin set. A plain argument and
// an https: link leave the count at 0, as does the right link without the plugin.
INSTANTIATE_TEST_SUITE_P(
    Activities, ActivityTest,
    ::testing::Values(ActivityRow{"app_link", QStringLiteral("corvalen://open/store"), true, 1},
                      ActivityRow{"no_link", QStringLiteral("--lang=en"), true, 0},
                      ActivityRow{"foreign_link", QStringLiteral("https://example.com/"), true, 0},
                      ActivityRow{"before_plugins", QStringLiteral("corvalen://open/store"), false,
                                  0}),
    [](const auto &info) { return std::string(info.param.name); });

// One signal must have both effects: the link becomes pending and the hidden window returns, with
// no separate reopenRequested().
TEST(AppDelegate, ALinkFromALaterLaunchBringsTheHiddenWindowBack)
{
    QWidget window;
    window.show();
    processEvents();
    window.hide();
    corvalen::testing::TestRegistry registry;
    AppLinksPlugin *links = AppLinksPlugin::registerWith(registry, {});
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    delegate.setAppLinks(links);
    Q_EMIT framework.linkOpened(QStringLiteral("corvalen://open/faq"));
    EXPECT_EQ(links->pendingLinkCount(), 1);
    EXPECT_TRUE(window.isVisible()) << "shown with the link, as a plain relaunch shows it";
}

// The same hand-over with no window created, so delivering the link does not depend on having one
// to show.
TEST(AppDelegate, ALinkFromALaterLaunchReachesTheAppLinksPlugin)
{
    corvalen::testing::TestRegistry registry;
    AppLinksPlugin *links = AppLinksPlugin::registerWith(registry, {});
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    delegate.setAppLinks(links);
    Q_EMIT framework.linkOpened(QStringLiteral("corvalen://open/faq"));
    EXPECT_EQ(links->pendingLinkCount(), 1);
}

} // namespace

// The desktop's application-state source: real state changes and reopens.
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "platform/appframework/applifecycle.h"
#include "platform/appframework/fakeapplifecycle.h"
#include "tests/support/runtask.h"

namespace applifecycle_test {

using corvalen::platform::AppLifecycleState;
using corvalen::platform::QtAppLifecycle;

// What the platform reports when the focus leaves or returns (the offscreen platform has
// no other application to take the focus).
void applicationStateBecomes(Qt::ApplicationState state)
{
    Q_EMIT qGuiApp->applicationStateChanged(state);
}

TEST(AppLifecycleSource, RealChangesAreReportedOnce)
{
    QtAppLifecycle lifecycle;
    applicationStateBecomes(Qt::ApplicationActive);
    QSignalSpy changes(&lifecycle, &QtAppLifecycle::stateChanged);
    applicationStateBecomes(Qt::ApplicationInactive);
    applicationStateBecomes(Qt::ApplicationInactive);
    applicationStateBecomes(Qt::ApplicationHidden);
    applicationStateBecomes(Qt::ApplicationSuspended);
    applicationStateBecomes(Qt::ApplicationActive);
    applicationStateBecomes(Qt::ApplicationActive);
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes.at(0).at(0).value<AppLifecycleState>(), AppLifecycleState::Inactive);
    EXPECT_EQ(changes.at(1).at(0).value<AppLifecycleState>(), AppLifecycleState::Hidden);
    EXPECT_EQ(changes.at(2).at(0).value<AppLifecycleState>(), AppLifecycleState::Paused);
    EXPECT_EQ(changes.at(3).at(0).value<AppLifecycleState>(), AppLifecycleState::Resumed);
    EXPECT_EQ(lifecycle.state(), AppLifecycleState::Resumed);
}

TEST(AppLifecycleSource, AReopenResumesOnceWithTheActivationItBrings)
{
    QtAppLifecycle lifecycle;
    applicationStateBecomes(Qt::ApplicationHidden);
    QSignalSpy changes(&lifecycle, &QtAppLifecycle::stateChanged);
    lifecycle.noteReopen();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<AppLifecycleState>(), AppLifecycleState::Resumed);
    // The window the reopen shows becomes active: the same resume.
    applicationStateBecomes(Qt::ApplicationActive);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(lifecycle.state(), AppLifecycleState::Resumed);
    // A reopen of the active app is a resume of its own.
    lifecycle.noteReopen();
    EXPECT_EQ(changes.size(), 2);
    // A later return to the front is reported again.
    applicationStateBecomes(Qt::ApplicationInactive);
    applicationStateBecomes(Qt::ApplicationActive);
    EXPECT_EQ(changes.size(), 4);
}

TEST(AppLifecycleSource, TheFakeStandsInWhileItLives)
{
    {
        corvalen::platform::FakeAppLifecycle fake(AppLifecycleState::Inactive);
        EXPECT_EQ(&corvalen::platform::appLifecycle(), &fake);
        QSignalSpy changes(&fake, &corvalen::platform::FakeAppLifecycle::stateChanged);
        fake.moveTo(AppLifecycleState::Inactive);
        EXPECT_EQ(changes.size(), 0);
        fake.leaveAndReturn();
        EXPECT_EQ(changes.size(), 1);
    }
    // Without an installed source nothing ever changes.
    corvalen::platform::AppLifecycle &steady = corvalen::platform::appLifecycle();
    QSignalSpy changes(&steady, &corvalen::platform::AppLifecycle::stateChanged);
    steady.noteReopen();
    applicationStateBecomes(Qt::ApplicationInactive);
    applicationStateBecomes(Qt::ApplicationActive);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(steady.state(), AppLifecycleState::Resumed);
    corvalen::platform::installDesktopAppLifecycle();
    EXPECT_NE(dynamic_cast<QtAppLifecycle *>(&corvalen::platform::appLifecycle()), nullptr);
    corvalen::platform::setAppLifecycle(nullptr);
}

} // namespace applifecycle_test

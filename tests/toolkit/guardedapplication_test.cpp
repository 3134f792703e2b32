// Exceptions escaping slots and event handlers reach the uncaught-error handler, and the
// event loop goes on. This test owns its application: it must be the guarded one.
#include <stdexcept>

#include <QEvent>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "toolkit/async/spawn.h"
#include "toolkit/view/guardedapplication.h"

using namespace corvalen::toolkit;

namespace {

// The handler is a plain function with no object to write to, so its reports go into this one
// list, which lasts across tests.
QStringList &reported()
{
    static QStringList lines;
    return lines;
}

// An exception_ptr can only be looked into by throwing it again, so the catch clauses sort the
// errors: a std::exception gives its text, anything else becomes "unknown".
void record(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        reported().append(QString::fromUtf8(e.what()));
    } catch (...) {
        reported().append(QStringLiteral("unknown"));
    }
}

class Thrower final : public QObject {
public:
    static constexpr QEvent::Type kThrowEvent = QEvent::User;
    bool event(QEvent *event) override
    {
        if (event->type() == kThrowEvent)
            throw std::runtime_error("from an event handler");
        return QObject::event(event);
    }
    // An int is not a std::exception, so this reaches the catch-all branch of record.
    void throwUnknown() { throw 42; }
};

enum class Source { TimerSlot, UnknownFromTimerSlot, EventHandler, QueuedCall };

struct GuardCase {
    const char *name;
    Source source;
    const char *reported;
};

class Guard : public ::testing::TestWithParam<GuardCase> {
protected:
    void SetUp() override
    {
        // The list outlives each row, so reports of an earlier row would otherwise spoil the exact
        // comparison.
        reported().clear();
        setUncaughtErrorHandler(&record);
    }
    // The handler is set for the whole process; taking it out keeps one test's recording away from
    // the next.
    void TearDown() override { setUncaughtErrorHandler({}); }
};

TEST_P(Guard, ReportsTheErrorAndKeepsTheLoopRunning)
{
    Thrower thrower;
    switch (GetParam().source) {
    case Source::TimerSlot:
        QTimer::singleShot(0, &thrower, []() { throw std::runtime_error("from a slot"); });
        break;
    case Source::UnknownFromTimerSlot:
        QTimer::singleShot(0, &thrower, &Thrower::throwUnknown);
        break;
    case Source::EventHandler:
        // postEvent takes ownership of the event, which therefore has to come from the heap.
        QCoreApplication::postEvent(&thrower, new QEvent(Thrower::kThrowEvent));
        break;
    case Source::QueuedCall:
        // The queued connection matters: a direct call in the same thread would throw right here,
        // in the test, and not from the event loop.
        QMetaObject::invokeMethod(
            &thrower, []() { throw std::logic_error("from a queued call"); }, Qt::QueuedConnection);
        break;
    }
    // Queued after the throwing one: it runs only if the loop survived.
    bool later = false;
    QTimer::singleShot(0, &thrower, [&later]() { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&later]() { return later; }, 5000));
    // Compares the whole list, so the error must be reported exactly once.
    EXPECT_EQ(reported(), QStringList{QString::fromUtf8(GetParam().reported)});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Guard,
    ::testing::Values(GuardCase{"TimerSlot", Source::TimerSlot, "from a slot"},
                      GuardCase{"Unknown", Source::UnknownFromTimerSlot, "unknown"},
                      GuardCase{"EventHandler", Source::EventHandler, "from an event handler"},
                      GuardCase{"QueuedCall", Source::QueuedCall, "from a queued call"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GuardWithoutHandler, StillKeepsTheLoopRunning)
{
    // Without a handler the exception has nowhere to go, yet it still must not end the loop.
    setUncaughtErrorHandler({});
    QObject context;
    QTimer::singleShot(0, &context, []() { throw std::runtime_error("nobody listens"); });
    bool later = false;
    QTimer::singleShot(0, &context, [&later]() { later = true; });
    EXPECT_TRUE(QTest::qWaitFor([&later]() { return later; }, 5000));
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the application is built, which is when Qt picks its platform plugin. A
    // value given from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Points the standard paths at test locations, away from the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

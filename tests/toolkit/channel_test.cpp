/*
 * Exercises method calls between two MethodChannel objects that share one LocalBinaryMessenger and
 * one channel name. The host side sets a handler, the app side awaits invokeMethod, and runTask or
 * waitUntil gives the queued call its chance to be delivered. The answer travels through a
 * MethodResultPtr, so several cases turn on what becomes of that pointer: used, dropped, kept past
 * the messenger's end, or used from two threads at once. The last test puts the host channel and
 * its delegate in the hands of a PluginRegistrar and ties the binding to its lifetime.
 */
#include <atomic>
#include <thread>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/plugin/pluginregistry.h"

using namespace corvalen::toolkit;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

TEST(MethodChannel, CallReachesHandlerAndAnswerComesBack)
{
    LocalBinaryMessenger messenger;
    MethodChannel host(&messenger, QStringLiteral("test/echo"));
    // Both parts of the call go back in one map, so a single response shows that the method name
    // and the arguments each got through.
    host.setMethodCallHandler([](const MethodCall &call, MethodResultPtr result) {
        result->success(QVariantMap{{QStringLiteral("method"), call.method},
                                    {QStringLiteral("args"), call.arguments}});
    });
    MethodChannel app(&messenger, QStringLiteral("test/echo"));
    const auto response = runTask(app.invokeMethod(QStringLiteral("ping"), QStringLiteral("x")));
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->isSuccess());
    EXPECT_EQ(response->value.toMap().value(QStringLiteral("method")), QStringLiteral("ping"));
    EXPECT_EQ(response->value.toMap().value(QStringLiteral("args")), QStringLiteral("x"));
}

TEST(MethodChannel, UnboundChannelAnswersNotImplemented)
{
    LocalBinaryMessenger messenger;
    MethodChannel app(&messenger, QStringLiteral("test/none"));
    const auto response = runTask(app.invokeMethod(QStringLiteral("x")));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isNotImplemented());
}

TEST(MethodChannel, HandlerNeverRunsInsideSend)
{
    LocalBinaryMessenger messenger;
    bool ran = false;
    MethodChannel host(&messenger, QStringLiteral("test/later"));
    host.setMethodCallHandler([&](const MethodCall &, MethodResultPtr r) {
        ran = true;
        r->success();
    });
    MethodChannel app(&messenger, QStringLiteral("test/later"));
    // The task is kept rather than run, which leaves a moment after the send in which nothing has
    // been delivered yet. A messenger that called the handler directly would have set ran by the
    // next line.
    auto task = app.invokeMethod(QStringLiteral("x"));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(runTask(std::move(task)));
    EXPECT_TRUE(ran);
}

TEST(MethodChannel, DroppedResultIsAnsweredNotImplemented)
{
    LocalBinaryMessenger messenger;
    MethodChannel host(&messenger, QStringLiteral("test/drop"));
    // The handler returns without touching the result, so the answer can only come from the
    // release of its last reference. Without that the caller would wait for good.
    host.setMethodCallHandler([](const MethodCall &, MethodResultPtr) {});
    MethodChannel app(&messenger, QStringLiteral("test/drop"));
    const auto response = runTask(app.invokeMethod(QStringLiteral("x")));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isNotImplemented());
}

// Where a call stands when its messenger goes away.
enum class Pending { Queued, HeldUnanswered, AnsweredLate };

struct PendingRow {
    const char *name;
    Pending where;
};

class CallWhenTheMessengerGoes : public ::testing::TestWithParam<PendingRow> {};

// Counts the live frames of the caller: a call left waiting for good keeps its frame.
QCoro::Task<void> callAndKeep(MethodChannel &channel, std::optional<MethodResponse> &out,
                              int &alive)
{
    // Constructed and destroyed with the coroutine's body, so the counter is 1 while the call is
    // pending and 0 again once the coroutine ends or its frame is destroyed.
    struct LiveFrame {
        int &n;
        explicit LiveFrame(int &n)
            : n(n)
        {
            ++n;
        }
        ~LiveFrame() { --n; }
    } frame(alive);
    out = co_await channel.invokeMethod(QStringLiteral("x"));
}

TEST_P(CallWhenTheMessengerGoes, EndsWithChannelClosedAndFreesTheCaller)
{
    const PendingRow &row = GetParam();
    // Held by pointer so that the test can destroy it while both channels, built on it, still
    // exist.
    auto messenger = std::make_unique<LocalBinaryMessenger>();
    // Declared before the host because the handler refers to it: locals are destroyed in reverse
    // order, so the vector outlasts the handler.
    std::vector<MethodResultPtr> held;
    MethodChannel host(messenger.get(), QStringLiteral("test/gone"));
    host.setMethodCallHandler(
        [&held](const MethodCall &, MethodResultPtr result) { held.push_back(std::move(result)); });
    MethodChannel app(messenger.get(), QStringLiteral("test/gone"));
    std::optional<MethodResponse> response;
    int alive = 0;
    // QCoro tasks start at once and go on after their Task object is dropped, so the coroutine is
    // already suspended in invokeMethod here, and alive is 1. The locals it refers to must outlive
    // it.
    callAndKeep(app, response, alive);
    ASSERT_EQ(alive, 1);
    // In the Queued row the wait is skipped: the handler has not seen the call yet and held stays
    // empty. The other rows wait until the handler has stored the result.
    if (row.where != Pending::Queued) {
        ASSERT_TRUE(waitUntil([&] { return !held.empty(); }, std::chrono::seconds(5)));
    }

    messenger.reset();
    // An answer given after the messenger has gone must be harmless and must not replace
    // channel_closed as the caller's response.
    if (row.where == Pending::AnsweredLate)
        held.front()->success(QStringLiteral("late"));
    // Releases the results still held. For HeldUnanswered this is a result nobody used, which with
    // a live messenger would count as not implemented; here channel_closed has to win.
    held.clear();

    // No wait stands between the reset and this check, so the caller has to be resumed within
    // those calls and not by a later turn of the event loop.
    EXPECT_EQ(alive, 0);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isError());
    EXPECT_EQ(response->code, QStringLiteral("channel_closed"));
}

INSTANTIATE_TEST_SUITE_P(Rows, CallWhenTheMessengerGoes,
                         ::testing::Values(PendingRow{"Queued", Pending::Queued},
                                           PendingRow{"HeldUnanswered", Pending::HeldUnanswered},
                                           PendingRow{"AnsweredLate", Pending::AnsweredLate}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MethodChannel, MalformedCallGetsAnErrorNotACrash)
{
    LocalBinaryMessenger messenger;
    MethodChannel host(&messenger, QStringLiteral("test/bad"));
    // Would answer success if it were reached, so the error expected below has to come from
    // decoding the call.
    host.setMethodCallHandler([](const MethodCall &, MethodResultPtr r) { r->success(); });
    QByteArray reply;
    bool answered = false;
    // Sends raw bytes past invokeMethod, which would have encoded a well-formed call. The reply
    // arrives undecoded too and is decoded by hand below.
    messenger.send(QStringLiteral("test/bad"), QByteArray("\x63", 1), [&](const QByteArray &r) {
        reply = r;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    const auto response = StandardCodec::decodeResponse(reply);
    EXPECT_TRUE(response.isError());
    EXPECT_EQ(response.code, QStringLiteral("malformed_call"));
}

// A back end's reply and a timeout race from two threads: exactly one answer goes out and
// the caller sees it on the main thread.
TEST(MethodChannel, AnswerOnceUnderARaceFromTwoThreads)
{
    LocalBinaryMessenger messenger;
    MethodChannel host(&messenger, QStringLiteral("test/race"));
    std::atomic_int wins{0};
    // Both threads are joined before the handler returns, which is what lets them refer to the
    // local go flag. Each also copies the result pointer and so holds a reference of its own.
    host.setMethodCallHandler([&](const MethodCall &, MethodResultPtr result) {
        std::atomic_bool go{false};
        std::thread a([&, result] {
            while (!go) {
            }
            if (result->success(QStringLiteral("reply")))
                ++wins;
        });
        std::thread b([&, result] {
            while (!go) {
            }
            if (result->success(QStringLiteral("timeout")))
                ++wins;
        });
        // Releases both spinning threads together, so that the two success calls overlap as
        // closely as possible.
        go = true;
        a.join();
        b.join();
    });
    MethodChannel app(&messenger, QStringLiteral("test/race"));
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    for (int i = 0; i < 200; ++i) {
        const auto response = runTask(app.invokeMethod(QStringLiteral("x")));
        ASSERT_TRUE(response);
        ASSERT_TRUE(response->isSuccess());
        EXPECT_TRUE(response->value == QStringLiteral("reply") ||
                    response->value == QStringLiteral("timeout"));
        EXPECT_EQ(QThread::currentThreadId(), mainThread);
    }
    // One winner in each of 200 rounds gives 200. If both calls ever returned true in one round,
    // the total would be 201 or more.
    EXPECT_EQ(wins.load(), 200);
}

TEST(PluginRegistrar, KeepsDelegateAndChannelAlive)
{
    struct Echo : MethodCallDelegate {
        void handleMethodCall(const MethodCall &call, MethodResultPtr r) override
        {
            r->success(call.method);
        }
    };
    LocalBinaryMessenger messenger;
    {
        PluginRegistrar registrar(QStringLiteral("echo"), &messenger);
        // The test keeps no reference to the delegate or to the host channel, so the answer below
        // is proof that the registrar holds both.
        registrar.addMethodCallDelegate(
            std::make_shared<Echo>(),
            std::make_unique<MethodChannel>(&messenger, QStringLiteral("test/echo")));
        MethodChannel app(&messenger, QStringLiteral("test/echo"));
        const auto r = runTask(app.invokeMethod(QStringLiteral("hello")));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, QStringLiteral("hello"));
    }
    // Once the registrar is gone the channel is unbound.
    MethodChannel app(&messenger, QStringLiteral("test/echo"));
    // Same messenger and same name as before, so only the registrar's end can explain the
    // different answer.
    const auto r = runTask(app.invokeMethod(QStringLiteral("hello")));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isNotImplemented());
}

} // namespace

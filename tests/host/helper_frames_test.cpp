// The helper's frames: bounded in length and nesting, whatever the helper sends.
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include "platform/privileged/helperframe.h"
#include "platform/privileged/privilegedconnection.h"
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace {

// A frame is the body's length as four bytes, highest byte first, followed by the body. The 8
// bytes of {"id":1} get the header 00 00 00 08, which makes a frame of 12 bytes.
QByteArray frameOf(const QByteArray &body)
{
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    return QByteArray(frame + body);
}

// The enclosing object adds one level to the brackets: a depth of 63 gives 64 levels in all, and a
// depth of 65 gives 66.
QByteArray nestedReply(int depth)
{
    return QByteArray(R"({"id":1,"reply":)" + QByteArray(depth, '[') + QByteArray(depth, ']') +
                      "}");
}

struct BodyRow {
    const char *name;
    QByteArray body;
    bool reads;
};

class HelperReplyBody : public ::testing::TestWithParam<BodyRow> {};

// A refused body must also fill in a reason, so that a dropped frame can be explained.
TEST_P(HelperReplyBody, ReadsOnlyWhenBoundedAndWellFormed)
{
    QString why;
    const auto reply = platform::decodeHelperReply(GetParam().body, &why);
    EXPECT_EQ(reply.has_value(), GetParam().reads) << why.toStdString();
    if (!reply) {
        EXPECT_FALSE(why.isEmpty());
    }
}

// 1e999 is beyond the range of a double and is refused. The integer of 30 digits does not fit in
// 64 bits either, but it can be held as a double of about 1.2e29, so it reads. A reply without an
// id is refused, as it could not be matched to a call.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelperReplyBody,
    ::testing::Values(BodyRow{"Plain", R"({"id":1,"reply":["1.0","7"]})", true},
                      BodyRow{"Nesting64", nestedReply(63), true},
                      BodyRow{"Nesting65", nestedReply(65), false},
                      BodyRow{"Nesting2000", nestedReply(2000), false},
                      BodyRow{"HugeFloat", R"({"id":1,"reply":[1e999]})", false},
                      BodyRow{"HugeIntegerIsAFloat",
                              R"({"id":1,"reply":[123456789012345678901234567890]})", true},
                      BodyRow{"NoId", R"({"reply":[]})", false},
                      BodyRow{"NotAnObject", "[1]", false},
                      BodyRow{"Truncated", R"({"id":1,"repl)", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HelperFrameReader, WaitsForWholeFramesAndRefusesOversizedOnes)
{
    platform::HelperFrameReader reader;
    const QByteArray frame = frameOf(R"({"id":1})");
    QByteArray body;
    // Three bytes are less than the header, so the reader cannot even know the length yet.
    reader.append(frame.left(3));
    EXPECT_EQ(reader.next(&body), platform::HelperFrameReader::Next::NeedMore);
    // The other 9 bytes of the first frame and the 12 of a second arrive together. The reader has
    // to give out two frames one by one and then ask for more.
    reader.append(QByteArray(frame.mid(3) + frame));
    ASSERT_EQ(reader.next(&body), platform::HelperFrameReader::Next::Frame);
    EXPECT_EQ(body, QByteArray(R"({"id":1})"));
    ASSERT_EQ(reader.next(&body), platform::HelperFrameReader::Next::Frame);
    EXPECT_EQ(reader.next(&body), platform::HelperFrameReader::Next::NeedMore);

    QByteArray header(4, Qt::Uninitialized);
    // Only a header is appended, with a length one above the limit. The reader must refuse on that
    // alone, without waiting for the body or storing it.
    qToBigEndian<quint32>(platform::kPrivilegedMaxFrame + 1, header.data());
    reader.append(header);
    EXPECT_EQ(reader.next(&body), platform::HelperFrameReader::Next::TooLarge);
}

// Many frames in one read are cut in time linear in the bytes: a reader that copied what
// is left of the buffer for each frame would take many seconds over these.
TEST(HelperFrameReader, AHundredThousandFramesInOneReadAreCutInLinearTime)
{
    // Each frame has 12 bytes, so the stream comes to 1.2 million bytes in a single append.
    const QByteArray frame = frameOf(R"({"id":7})");
    QByteArray stream;
    for (int i = 0; i < 100000; ++i)
        stream += frame;
    platform::HelperFrameReader reader;
    QElapsedTimer clock;
    clock.start();
    reader.append(stream);
    QByteArray body;
    int frames = 0;
    while (reader.next(&body) == platform::HelperFrameReader::Next::Frame) {
        ASSERT_EQ(body, QByteArray(R"({"id":7})"));
        ++frames;
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(frames, 100000);
    EXPECT_LT(elapsed, 1000) << elapsed << " ms";
    // What follows still reads.
    reader.append(frame);
    // A reader that has been emptied must still keep its place for the bytes that follow.
    EXPECT_EQ(reader.next(&body), platform::HelperFrameReader::Next::Frame);
}

// A helper of the test's own that answers the first call with scripted bytes first.
class ScriptedHelper : public ::testing::Test {
protected:
    // The server listens before the connection is resumed, and the set-up ends only when the first
    // request has reached the server. A test can then write its bytes knowing that a call is
    // waiting for a reply.
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(dir.file(QStringLiteral("helper.sock"))));
        // The socket belongs to the server. The QPointer turns null if the socket is deleted, so
        // the wait below never reads a dangling pointer.
        QObject::connect(&server, &QLocalServer::newConnection, &server,
                         [this]() { client = server.nextPendingConnection(); });
        // The server runs in the test's own process, so the uid expected of the other end is the
        // test's own.
        connection = std::make_unique<platform::PrivilegedConnection>(
            platform::PrivilegedConnection::Options{dir.file(QStringLiteral("helper.sock")),
                                                    ::getuid()});
        connection->setInterruptionHandler([this]() { interrupted = true; });
        connection->resume();
        connection->send(QStringLiteral("getVersion"), nlohmann::json::array(),
                         [this](const nlohmann::json &reply) {
                             // The callback does not have to run on the test's thread, so replies
                             // is read and written under the lock.
                             std::lock_guard guard(lock);
                             replies.push_back(reply);
                         });
        ASSERT_TRUE(waitUntil([&]() { return client && client->bytesAvailable() > 0; }));
    }

    size_t replyCount()
    {
        std::lock_guard guard(lock);
        return replies.size();
    }

    PrivateDir dir;
    QLocalServer server;
    QPointer<QLocalSocket> client;
    std::unique_ptr<platform::PrivilegedConnection> connection;
    std::mutex lock;
    std::vector<nlohmann::json> replies;
    std::atomic_bool interrupted{false};
};

struct StreamRow {
    const char *name;
    QByteArray before;
    bool dropsConnection;
};

class HelperStream : public ScriptedHelper, public ::testing::WithParamInterface<StreamRow> {};

// The scripted bytes come before a good reply to the waiting call. If only the frame is dropped,
// the good reply still gets through; if the connection is dropped, it does not.
TEST_P(HelperStream, DropsABadFrameOrTheConnectionButNeverCrashes)
{
    client->write(GetParam().before);
    client->write(frameOf(R"({"id":1,"reply":["1.0","7"]})"));
    client->flush();
    if (!GetParam().dropsConnection) {
        ASSERT_TRUE(waitUntil([&]() { return replyCount() == 1; }));
        std::lock_guard guard(lock);
        // Some of the bad frames carry id 1 as well. They must not use up the waiting call, so the
        // one reply that counts is the good one.
        EXPECT_EQ(replies[0], nlohmann::json({"1.0", "7"}));
        EXPECT_FALSE(interrupted);
        return;
    }
    ASSERT_TRUE(waitUntil([&]() { return interrupted.load(); }, 5s));
    // The good reply was written after the oversized frame, but nothing behind that frame may be
    // read.
    EXPECT_EQ(replyCount(), 0u);
}

// A body that cannot be read is skipped by its length, which leaves the reader at the start of the
// next frame. The last row is well-formed JSON with a string of 10 << 20, or 10485760, bytes; its
// size alone ends the connection.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelperStream,
    ::testing::Values(
        StreamRow{"Nesting65", frameOf(nestedReply(65)), false},
        StreamRow{"Nesting2000", frameOf(nestedReply(2000)), false},
        StreamRow{"HugeNumber", frameOf(R"({"id":1,"reply":[1e999]})"), false},
        StreamRow{"NotJson", frameOf("{{{"), false},
        StreamRow{"TenMegabyteString",
                  frameOf(R"({"id":1,"reply":[")" + QByteArray(10 << 20, 'a') + "\"]}"), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The same limit seen from the other side: here the helper receives the deep frame, notes one
// bad-frame event and goes on to answer the next call on the same connection.
TEST(HelperStandInFrames, ADeepFrameIsDroppedAndTheNextCallIsAnswered)
{
    HelperWorld world;
    world.installTool();
    auto helper = world.startHelper();
    platform::PrivilegedConnection connection({world.socket(), ::getuid()});
    connection.resume();
    // One empty array wrapped 100 times gives 101 levels.
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < 100; ++i)
        deep = nlohmann::json::array({deep});
    // The dropped call would add 10 and the good one adds 1, so the exact value of 1 shows which
    // of the two was answered.
    std::atomic_int answered{0};
    connection.send(QStringLiteral("setRule"), deep,
                    [&](const nlohmann::json &) { answered += 10; });
    connection.send(QStringLiteral("getVersion"), nlohmann::json::array(),
                    [&](const nlohmann::json &) { ++answered; });
    ASSERT_TRUE(waitUntil([&]() { return answered.load() > 0; }));
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(countEvents(world.record(), "bad-frame"), 1u);
    EXPECT_EQ(helperMethods(world.record()), std::vector<std::string>{"getVersion"});
}

} // namespace
} // namespace corvalen::testing

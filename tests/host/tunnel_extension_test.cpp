// The packet-tunnel extension's socket: who may receive the start message, and how the
// lines that come back are bounded.
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>

#include "platform/tunnel/tunnelline.h"
#include "tests/host/vpn_support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::testing {
namespace {

// Giving files to this uid, or starting a process under it, takes root rights, so the foreign-user
// tests depend on them.
constexpr uid_t kNobody = 65534;

const QMap<QString, QString> kOptions = {{QStringLiteral("token"), QStringLiteral("secret-token")}};

// A folder that another user owns, with nothing of ours above it that they cannot pass.
class ForeignDir {
public:
    // Mode 0711 lets other users pass through the outer folder without listing it. The inner
    // folder goes to kNobody with mode 0700, so its permissions are as strict as those of an
    // accepted folder and the owner is what differs.
    ForeignDir()
    {
        ::chmod(QFile::encodeName(m_outer.path()).constData(), 0711);
        QDir().mkpath(path());
        ::chown(QFile::encodeName(path()).constData(), kNobody, kNobody);
        ::chmod(QFile::encodeName(path()).constData(), 0700);
    }
    QString path() const { return m_outer.filePath(QStringLiteral("theirs")); }
    QString file(const QString &name) const { return path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_outer;
};

// Gives the reason for a refusal, or an empty optional when the start was accepted.
std::optional<QString> startThrough(platform::FileTunnelPreferences &prefs)
{
    return prefs.createManager()->connection()->startTunnel(kOptions);
}

TEST(TunnelExtensionSocket, AFolderOwnedByAnotherUserIsRefusedAndGetsNothing)
{
    ForeignDir theirs;
    const QString socket = theirs.file(QStringLiteral("extension.sock"));
    const QString record = theirs.file(QStringLiteral("extension.jsonl"));
    StandIn extension(binPath("packettunnel-standin"),
                      {QStringLiteral("--socket"), socket, QStringLiteral("--record"), record},
                      record);
    ASSERT_TRUE(extension.start());

    PrivateDir mine;
    platform::FileTunnelPreferences prefs(mine.file(QStringLiteral("profiles.json")), socket);
    const auto refused = startThrough(prefs);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("belongs to uid %1").arg(kNobody)))
        << refused->toStdString();
    // Looks for received messages of any type, so a status request sent ahead of the refusal would
    // fail the test too.
    for (const auto &line : readRecord(record))
        EXPECT_FALSE(line.contains("received")) << line.dump();
}

TEST(TunnelExtensionSocket, AFolderOthersMayEnterIsRefused)
{
    TunnelWorld world;
    auto extension = world.startExtension();
    const QString folder = QFileInfo(world.socket()).absolutePath();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    auto prefs = world.preferences();
    const auto refused = startThrough(*prefs);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The folder is back at 0700 before an assertion can leave the test. While it was 0755 the
    // owner was still right, so the refusal comes from the mode alone.
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("open to others"))) << refused->toStdString();
    EXPECT_TRUE(world.received("start").empty());
    EXPECT_TRUE(world.received("status").empty());
}

TEST(TunnelExtensionSocket, AListenerOfAnotherUserIsRefusedAndGetsNothing)
{
    ForeignDir theirs;
    const QString record = theirs.file(QStringLiteral("extension.jsonl"));
    StandIn extension(QStringLiteral("/usr/bin/setpriv"),
                      {QStringLiteral("--reuid=%1").arg(kNobody),
                       QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"),
                       binPath("packettunnel-standin"), QStringLiteral("--socket"),
                       theirs.file(QStringLiteral("extension.sock")), QStringLiteral("--record"),
                       record},
                      record);
    ASSERT_TRUE(extension.start());
    // Their socket, moved into a folder of ours: only the peer's uid can tell.
    PrivateDir mine;
    const QString socket = mine.file(QStringLiteral("extension.sock"));
    // A rename keeps the socket's inode, so the running listener can be reached at the new path.
    // It fails between file systems, which is why the result is asserted. The folder check now
    // passes, and the refusal must come from the uid at the other end.
    ASSERT_EQ(::rename(QFile::encodeName(theirs.file(QStringLiteral("extension.sock"))).constData(),
                       QFile::encodeName(socket).constData()),
              0);

    platform::FileTunnelPreferences prefs(mine.file(QStringLiteral("profiles.json")), socket);
    const auto refused = startThrough(prefs);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("served by uid %1").arg(kNobody)))
        << refused->toStdString();
    for (const auto &line : readRecord(record))
        EXPECT_FALSE(line.contains("received")) << line.dump();
}

TEST(TunnelExtensionSocket, OwnFolderAndOwnListenerGetTheStart)
{
    TunnelWorld world;
    auto extension = world.startExtension();
    auto prefs = world.preferences();
    // The counterpart to the refusals: the call gives no error, and the extension, being another
    // process, records the message a little later, hence the wait.
    EXPECT_FALSE(startThrough(*prefs));
    ASSERT_TRUE(waitUntil([&]() { return !world.received("start").empty(); }));
    EXPECT_EQ(world.received("start").front()["options"]["token"], "secret-token");
}

TEST(TunnelExtensionSocket, ACallerOnAnotherThreadWaitsNoLongerThanTheQueueWait)
{
    TunnelWorld world;
    // Connected but silent: the queue spends its whole connect timeout waiting for a status.
    auto extension = world.startExtension({QStringLiteral("--no-status")});
    // 1500 ms is the connect timeout and 300 ms the time a caller waits for the queue. The bound
    // of 1200 ms below lies between them, so a caller held for the whole connect timeout fails.
    platform::FileTunnelPreferences prefs(world.profiles(), world.socket(), 1500ms, 300ms);
    QElapsedTimer took;
    took.start();
    const auto refused = startThrough(prefs);
    EXPECT_LT(took.elapsed(), 1200);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("did not answer in time")))
        << refused->toStdString();
}

TEST(TunnelExtensionSocket, NoSocketPathSaysSo)
{
    PrivateDir mine;
    platform::FileTunnelPreferences prefs(mine.file(QStringLiteral("profiles.json")), QString());
    const auto refused = startThrough(prefs);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("no path"))) << refused->toStdString();
}

// An extension of the test's own: it connects, reports connected, then answers the one
// provider message with a scripted line followed by a good answer.
class ScriptedExtension : public ::testing::Test {
protected:
    // Brings the link to the point where one provider message is waiting for its answer. The
    // server listens before loadAll makes the preferences connect, the client's first line is
    // consumed, and a status line moves the connection to Connected. Then the message is sent and
    // its id read, which leaves the tests free to write replies.
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(dir.file(QStringLiteral("extension.sock"))));
        QObject::connect(&server, &QLocalServer::newConnection, &server,
                         [this]() { client = server.nextPendingConnection(); });
        prefs->loadAll([](QList<platform::TunnelManagerPtr>, std::optional<QString>) {});
        ASSERT_TRUE(waitUntil([&]() { return client && client->canReadLine(); }));
        // Taken out so that the next line read from this socket is the provider message.
        client->readLine();
        client->write(R"({"type":"status","status":3,"profile":"p"})"
                      "\n");
        client->flush();
        ASSERT_TRUE(waitUntil([&]() { return status() == platform::TunnelStatus::Connected; }));
        // Both this callback and answered() take the lock, so the answer may arrive on another
        // thread than the one that polls for it.
        ASSERT_TRUE(manager->connection()->sendProviderMessage("m", [this](const QByteArray &data) {
            std::lock_guard guard(lock);
            answers.push_back(data);
        }));
        ASSERT_TRUE(waitUntil([&]() { return client->canReadLine(); }));
        // The id is chosen by the sender, so it is read from the message and kept as digits, ready
        // to be put into the scripted lines.
        const auto message = json::parse(client->readLine().toStdString());
        messageId = QByteArray::number(message["id"].get<qint64>());
    }

    platform::TunnelStatus status() { return manager->connection()->status(); }
    std::vector<QByteArray> answered()
    {
        std::lock_guard guard(lock);
        return answers;
    }

    // Declared first because the server's socket path and the initialisers of prefs use it, and
    // destroyed last, after everything that works inside the folder.
    PrivateDir dir;
    QLocalServer server;
    // Turns null when the socket is deleted, which BadLine accepts as a sign that the connection
    // has ended.
    QPointer<QLocalSocket> client;
    std::shared_ptr<platform::FileTunnelPreferences> prefs =
        std::make_shared<platform::FileTunnelPreferences>(
            dir.file(QStringLiteral("profiles.json")), dir.file(QStringLiteral("extension.sock")));
    platform::TunnelManagerPtr manager = prefs->createManager();
    QByteArray messageId;
    std::mutex lock;
    std::vector<QByteArray> answers;
};

struct LineRow {
    const char *name;
    QByteArray line; // "ID" stands for the message's id
    bool dropsConnection;
};

// Builds a reply whose "x" holds arrays nested to the given depth: nested(2) gives "x":[[]]. The
// reply is otherwise well formed, so the depth is the reason to drop it.
QByteArray nested(int depth)
{
    return R"({"type":"response","id":ID,"data":"bad","x":)" + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}\n";
}

class BadLine : public ScriptedExtension, public ::testing::WithParamInterface<LineRow> {};

TEST_P(BadLine, IsDroppedAndTheLinkGoesOnOrEndsAtOnce)
{
    // The bad line and the good one carry the same id, except in the row with the huge id. Had the
    // bad line been accepted, "bad" would be among the answers.
    client->write(QByteArray(GetParam().line).replace("ID", messageId));
    client->write(R"({"type":"response","id":)" + messageId +
                  R"(,"data":"good"})"
                  "\n");
    client->flush();
    if (!GetParam().dropsConnection) {
        ASSERT_TRUE(waitUntil([&]() { return !answered().empty(); }));
        // Exactly one answer, and the good one: the bad line produced none and did not use up the
        // pending message.
        EXPECT_EQ(answered(), std::vector<QByteArray>{"good"});
        EXPECT_EQ(client->state(), QLocalSocket::ConnectedState);
        return;
    }
    // The link must end even though a good answer follows in the same stream, and that answer must
    // not be delivered.
    ASSERT_TRUE(waitUntil(
        [&]() { return !client || client->state() != QLocalSocket::ConnectedState; }, 5s));
    EXPECT_EQ(status(), platform::TunnelStatus::Disconnected);
    EXPECT_TRUE(answered().empty());
}

// 1e999 is beyond a double's range of about 1.8e308, and the 30-digit id does not fit in 64 bits.
// These rows, the nested ones and the unclosed object cost one line each. The last two rows exceed
// the line length, one with a string of 10 << 20 = 10485760 bytes, the other without a newline,
// and cost the connection.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadLine,
    ::testing::Values(
        LineRow{"Nesting65", nested(65), false}, LineRow{"Nesting2000", nested(2000), false},
        LineRow{"HugeFloat",
                R"({"type":"response","id":ID,"data":"bad","x":1e999})"
                "\n",
                false},
        LineRow{"HugeIntegerId",
                R"({"type":"response","id":123456789012345678901234567890,"data":"bad"})"
                "\n",
                false},
        LineRow{"NotJson",
                R"({"type":"response","id":ID,"data":"bad")"
                "\n",
                false},
        LineRow{"TenMegabyteString",
                R"({"type":"response","id":ID,"data":")" + QByteArray(10 << 20, 'a') + "\"}\n",
                true},
        LineRow{"NoNewlineAtAll", QByteArray(platform::kMaxTunnelLine + 2, ' '), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The pure line reading, one byte at a time or all at once.
// Many lines in one read are cut in time linear in the bytes: a reader that copied what is
// left of the buffer for each line would take many seconds over these.
TEST(TunnelLineBuffer, AHundredThousandLinesInOneReadAreCutInLinearTime)
{
    const QByteArray line = R"({"type":"status","status":3})";
    QByteArray stream;
    // Each line is 28 bytes plus a newline, so the stream is 2.9 MB. Copying the remainder for
    // each line would move about 145 GB in total.
    for (int i = 0; i < 100000; ++i)
        stream += line + '\n';
    platform::TunnelLineBuffer buffer;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(buffer.append(stream));
    int lines = 0;
    while (auto taken = buffer.takeLine()) {
        ASSERT_EQ(*taken, line);
        ++lines;
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(lines, 100000);
    EXPECT_LT(elapsed, 1000) << elapsed << " ms";
    // After so many lines have been taken, the buffer must still accept and cut new input
    // correctly.
    ASSERT_TRUE(buffer.append("ab\n"));
    EXPECT_EQ(buffer.takeLine(), QByteArray("ab"));
}

TEST(TunnelLineBuffer, CutsLinesAndRefusesAnEndlessOne)
{
    platform::TunnelLineBuffer buffer;
    // "ab" can be taken at once, while "cd" is held back until its newline arrives with "e",
    // giving "cde".
    ASSERT_TRUE(buffer.append("ab\ncd"));
    EXPECT_EQ(buffer.takeLine(), QByteArray("ab"));
    EXPECT_FALSE(buffer.takeLine());
    ASSERT_TRUE(buffer.append("e\n"));
    EXPECT_EQ(buffer.takeLine(), QByteArray("cde"));

    // The limit applies to the line without its newline: exactly kMaxTunnelLine bytes pass, and
    // one more byte before a newline is refused.
    const QByteArray exact(platform::kMaxTunnelLine, 'x');
    EXPECT_TRUE(buffer.append(exact));
    EXPECT_TRUE(buffer.append("\n"));
    EXPECT_EQ(buffer.takeLine()->size(), platform::kMaxTunnelLine);
    EXPECT_TRUE(buffer.append(exact));
    EXPECT_FALSE(buffer.append("y"));
    EXPECT_FALSE(buffer.takeLine());
    EXPECT_FALSE(buffer.append("z\n")) << "the tail of an overlong line is no line";
    EXPECT_FALSE(buffer.takeLine());
    // Lifts the refusal; without it the next append would fail as the one before did.
    buffer.clear();

    // A good line, then an overlong one in the same read: the good one is read, the rest
    // never, not even the part after the overlong one's newline.
    EXPECT_TRUE(buffer.append(
        QByteArray(QByteArray("ok\n") + QByteArray(platform::kMaxTunnelLine + 1, 'x'))));
    // The append succeeded because a complete line stood before the overlong part. Once "ok" is
    // taken, the rest yields no line and the buffer counts as overflowed.
    EXPECT_EQ(buffer.takeLine(), QByteArray("ok"));
    EXPECT_FALSE(buffer.takeLine());
    EXPECT_TRUE(buffer.overflowed());
    // The newline ends the overlong line and a well-formed status follows, but an overflowed
    // buffer takes nothing more until it is cleared.
    EXPECT_FALSE(buffer.append("\n{\"type\":\"status\",\"status\":3}\n"));
    EXPECT_FALSE(buffer.takeLine());
}

} // namespace
} // namespace corvalen::testing

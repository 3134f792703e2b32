/*
 * Checks that one instance runs per socket and that later launches hand it their request. Some
 * tests run both sides as probe processes; others hold the primary in this process, where signal
 * spies see what reaches it, and use a probe or a bare local socket as the other side. The rest
 * cover what stands at the socket's place beforehand (leftover files, links, folders of others),
 * and the time limits. The lock file beside the socket decides who is primary, and the socket
 * carries the requests.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/appframework/linuxappframework.h"
#include "tests/platform/appframework/probeprocess.h"
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvalen::platform;
using corvalen::testing::kProbeLimit;
using corvalen::testing::ProbeProcess;
using corvalen::testing::waitUntil;

using corvalen::testing::modeOf;

namespace {

// Gives each test a socket path of its own, so that tests can't meet each other's instances or a
// real one.
class SingleInstanceTest : public ::testing::Test {
protected:
    // Only names the folder and the socket without making them: claiming the instance has to
    // create the folder, and tests that need something there first put it there themselves.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("run"));
        m_socket = m_folder + QStringLiteral("/instance");
    }

    // Belongs to the fixture and so outlives the frameworks and probes local to a test; the folder
    // is removed after they have ended.
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_socket;
};

struct HandOverRow {
    const char *name;
    QStringList arguments;
    QString expected; // the line the running instance reports
};

// Takes the parameter through WithParamInterface because the fixture is already a Test;
// TestWithParam would bring in that base a second time.
class HandOverTest : public SingleInstanceTest,
                     public ::testing::WithParamInterface<HandOverRow> {};

TEST_P(HandOverTest, LaterLaunchReachesTheRunningInstanceAndExitsZero)
{
    ProbeProcess primary;
    primary.start(m_socket, {});
    // The second launch must wait for this line. Started together, either process could win the
    // claim and the roles would be left to chance.
    ASSERT_TRUE(primary.waitForLine(QStringLiteral("primary"))) << primary.errors().toStdString();

    ProbeProcess later;
    later.start(m_socket, GetParam().arguments);
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.process().exitCode(), 0) << later.lines().join(u'\n').toStdString();
    // Nothing but this one line: a later launch must not also become primary or report the request
    // itself.
    EXPECT_EQ(later.lines(), QStringList{QStringLiteral("handed-over")});
    // Waits instead of reading once, since the two processes run independently and the primary's
    // report may come after the later one has ended.
    EXPECT_TRUE(primary.waitForLine(GetParam().expected))
        << primary.lines().join(u'\n').toStdString();
}

// The last row shows that an address of another scheme isn't passed on: the running instance is
// just asked to reopen.
INSTANTIATE_TEST_SUITE_P(
    Launches, HandOverTest,
    ::testing::Values(HandOverRow{"no_arguments", {}, QStringLiteral("reopen")},
                      HandOverRow{"link",
                                  {QStringLiteral("corvalen://open/store?type=vip")},
                                  QStringLiteral("link corvalen://open/store?type=vip")},
                      HandOverRow{
                          "option_then_link",
                          {QStringLiteral("--lang=en"), QStringLiteral("corvalen://open/faq")},
                          QStringLiteral("link corvalen://open/faq")},
                      HandOverRow{"foreign_link_is_a_reopen",
                                  {QStringLiteral("https://example.com/")},
                                  QStringLiteral("reopen")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, PrimaryInThisProcessReceivesTheLinkInAPrivateFolder)
{
    LinuxAppFramework framework(m_socket);
    // Both spies are in place before the claim, so that no signal can come before they listen.
    QSignalSpy links(&framework, &AppFramework::linkOpened);
    QSignalSpy reopens(&framework, &AppFramework::reopenRequested);
    ASSERT_EQ(framework.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);
    EXPECT_EQ(modeOf(m_folder), mode_t(0700));
    // 077 masks the bits of group and others: 0700 & 077 is 0, while 0755 & 077 would leave 055.
    EXPECT_EQ(modeOf(m_socket) & 077, mode_t(0)) << "socket open to others";

    ProbeProcess later;
    later.start(m_socket, {QStringLiteral("corvalen://open/home")});
    // Waiting here also runs this process's event loop, which the primary needs to take the
    // connection. Blocking until the probe ended would leave it without an answer.
    ASSERT_TRUE(links.wait(int(kProbeLimit.count())));
    EXPECT_EQ(links.first().first().toString(), QStringLiteral("corvalen://open/home"));
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process().exitCode(), 0);
    // A link is reported as a link only, not as a reopen as well.
    EXPECT_EQ(reopens.count(), 0);
}

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotBlockANewInstance)
{
    // An ordinary file stands in for what a crashed instance leaves behind. No process holds the
    // lock, so the path counts as free.
    ASSERT_TRUE(QDir().mkpath(m_folder));
    QFile leftover(m_socket);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    LinuxAppFramework framework(m_socket);
    QSignalSpy reopens(&framework, &AppFramework::reopenRequested);
    ASSERT_EQ(framework.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);
    // Becoming primary isn't enough: a real later launch shows that the new instance listens at
    // the path the file had taken.
    ProbeProcess later;
    later.start(m_socket, {});
    EXPECT_TRUE(reopens.wait(int(kProbeLimit.count())));
}

// The inner block ends the first framework. Its socket file must be gone at once, and the second
// claim in the same process must succeed, which it couldn't if the lock were still held.
TEST_F(SingleInstanceTest, ThePrimaryEndingFreesTheInstance)
{
    {
        LinuxAppFramework first(m_socket);
        ASSERT_EQ(first.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);
    }
    EXPECT_FALSE(QFile::exists(m_socket));
    LinuxAppFramework second(m_socket);
    EXPECT_EQ(second.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsTightened)
{
    ASSERT_TRUE(QDir().mkpath(m_folder));
    // Set with chmod because the mode that mkpath gives depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(m_folder).constData(), 0777), 0);
    LinuxAppFramework framework(m_socket);
    ASSERT_EQ(framework.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);
    EXPECT_EQ(modeOf(m_folder), mode_t(0700));
}

// The link leads to a usable folder, so a claim that followed it would succeed. It must fail with
// a message and, as the last check shows, before a lock file is made in the folder behind the
// link.
TEST_F(SingleInstanceTest, ASymbolicLinkInPlaceOfTheFolderIsRefused)
{
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, m_folder));
    LinuxAppFramework framework(m_socket);
    const auto claim = framework.claimInstance(LaunchRequest::reopen());
    EXPECT_EQ(claim.claim, AppFramework::Claim::Failed);
    EXPECT_FALSE(claim.error.isEmpty());
    EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/instance.lock")));
}

TEST_F(SingleInstanceTest, AFolderOfAnotherUserIsRefused)
{
    // Only root may give a folder away, so for other users the case is skipped rather than failed.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_TRUE(QDir().mkpath(m_folder));
    ASSERT_EQ(::chown(QFile::encodeName(m_folder).constData(), 65534, 65534), 0);
    LinuxAppFramework framework(m_socket);
    const auto claim = framework.claimInstance(LaunchRequest::reopen());
    EXPECT_EQ(claim.claim, AppFramework::Claim::Failed);
    // The message's wording is part of the check: another reason for failing, such as a missing
    // right, must not pass for this one.
    EXPECT_TRUE(claim.error.contains(QStringLiteral("another user"))) << claim.error.toStdString();
}

// Without a private XDG_RUNTIME_DIR nothing of the instance sits at a fixed name in the
// shared temporary folder, so that what another user made there beforehand stops nothing:
// the first launch listens in a fresh 0700 folder and leaves its name in this user's cache.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderAFreshPrivateFolderIsUsedWhateverWasPlanted)
{
    const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
    const QString cache = m_dir.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    // The mode of a shared temporary folder: writable by all, with the sticky bit.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    // The names a fixed scheme would take, planted: a file, and a folder open to all.
    const QString uid = QString::number(::getuid());
    QFile planted(tmp + QStringLiteral("/corvalen-") + uid);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    ASSERT_TRUE(QDir().mkpath(tmp + QStringLiteral("/corvalen")));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp + QStringLiteral("/corvalen")).constData(), 0777), 0);
    // The changed environment goes to the probes only; this process keeps its own. Without TMPDIR
    // and XDG_CACHE_HOME the probes would use the real folders of the user running the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);

    ProbeProcess primary;
    primary.process().setProcessEnvironment(env);
    primary.start(QStringLiteral("-"), {});
    ASSERT_TRUE(primary.waitForLine(QStringLiteral("primary"))) << primary.errors().toStdString();
    QString socket;
    // The probe prints its socket line before "primary", so it is already among the lines here.
    // "socket " has 7 characters, and the path starts after them.
    for (const QString &line : primary.lines())
        if (line.startsWith(QStringLiteral("socket ")))
            socket = line.mid(7);
    // The temporary path is escaped because it may hold characters with a meaning in a pattern.
    // Six letters or digits must follow, as in corvalen-aB3xY9/instance.
    const QRegularExpression fresh(QStringLiteral("^") + QRegularExpression::escape(tmp) +
                                   QStringLiteral("/corvalen-[A-Za-z0-9]{6}/instance$"));
    EXPECT_TRUE(fresh.match(socket).hasMatch()) << socket.toStdString();
    // A user id of six digits, such as 100000, would also match the pattern, so the name built
    // from the id is ruled out separately.
    EXPECT_NE(socket, tmp + QStringLiteral("/corvalen-") + uid + QStringLiteral("/instance"));
    EXPECT_EQ(modeOf(QFileInfo(socket).absolutePath()), mode_t(0700));
    EXPECT_EQ(modeOf(cache + QStringLiteral("/corvalen")), mode_t(0700));

    // The later launch gets the same environment but not the path: it has to find the freshly
    // named folder through what the first one left in the cache.
    ProbeProcess later;
    later.process().setProcessEnvironment(env);
    later.start(QStringLiteral("-"), {QStringLiteral("corvalen://open/faq")});
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process().exitCode(), 0) << later.lines().join(u'\n').toStdString();
    EXPECT_EQ(later.lines(), QStringList{QStringLiteral("handed-over")});
    EXPECT_TRUE(primary.waitForLine(QStringLiteral("link corvalen://open/faq")));
}

TEST_F(SingleInstanceTest, ARunningInstanceThatNeverAnswersFailsTheLaterLaunchInTime)
{
    // Hold the lock like a running instance whose event loop is stuck: nobody listens.
    ASSERT_TRUE(QDir().mkpath(m_folder));
    // Close-on-exec keeps the descriptor out of the probe started below. An inherited copy would
    // share this lock and keep it held after the close here.
    const int fd = ::open(QFile::encodeName(m_socket + QStringLiteral(".lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock that is already taken fail the test at once instead of hanging it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    QElapsedTimer clock;
    clock.start();
    ProbeProcess later;
    // The probe takes this option off its arguments and sets it as its hand-over limit, so the
    // launch gives up after 300 ms instead of the default.
    later.start(m_socket, {QStringLiteral("--hand-over-ms"), QStringLiteral("300")});
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process().exitCode(), 1);
    ASSERT_FALSE(later.lines().isEmpty());
    EXPECT_TRUE(later.lines().first().startsWith(QStringLiteral("failed: ")))
        << later.lines().first().toStdString();
    // The later launch must use its whole limit before giving up. The clock also counts the
    // probe's start, so this is a lower bound only; the upper one is the wait for its exit.
    EXPECT_GE(clock.elapsed(), 300);
    ::close(fd);
}

struct BadRequestRow {
    const char *name;
    QByteArray bytes;
};

// Combines the socket paths of the fixture with a row of raw bytes, which are written to the
// socket without going through LaunchRequest.
class BadRequestTest : public SingleInstanceTest,
                       public ::testing::WithParamInterface<BadRequestRow> {};

TEST_P(BadRequestTest, IsRefusedAndReachesNobody)
{
    LinuxAppFramework framework(m_socket);
    QSignalSpy links(&framework, &AppFramework::linkOpened);
    QSignalSpy reopens(&framework, &AppFramework::reopenRequested);
    ASSERT_EQ(framework.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);

    QLocalSocket client;
    client.connectToServer(m_socket);
    ASSERT_TRUE(waitUntil([&]() { return client.state() == QLocalSocket::ConnectedState; }));
    client.write(GetParam().bytes);
    QByteArray answer;
    // The answer may arrive in pieces, so it is collected until its line end is there.
    ASSERT_TRUE(waitUntil([&]() {
        answer += client.readAll();
        return answer.contains('\n');
    }));
    EXPECT_EQ(answer, QByteArray("refused\n"));
    // Checked after the answer, when the primary has already judged the request; earlier, a count
    // of zero would prove nothing.
    EXPECT_EQ(links.count(), 0);
    EXPECT_EQ(reopens.count(), 0);
}

// The last row sends 4096 * 3 + 17 = 12305 bytes with no line end. It must still be refused,
// though the end of the request never comes.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequestTest,
    ::testing::Values(BadRequestRow{"unknown_word", "quit\n"},
                      BadRequestRow{"foreign_link", "link https://example.com/\n"},
                      BadRequestRow{"oversized_without_line_end", QByteArray(4096 * 3 + 17, 'x')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, ASilentConnectionIsDroppedAfterTheReadLimit)
{
    LinuxAppFramework framework(m_socket);
    // Shortens only the read limit, to 100 ms, and keeps the default for handing over. It is set
    // before the claim, so that it holds from the first connection.
    framework.singleInstance().setTimeoutsForTesting(SingleInstance::kHandOverTimeout,
                                                     std::chrono::milliseconds(100));
    ASSERT_EQ(framework.claimInstance(LaunchRequest::reopen()).claim, AppFramework::Claim::Primary);
    QLocalSocket client;
    // The client connects and writes nothing, so the disconnect it waits for has to come from the
    // primary's side.
    QSignalSpy disconnected(&client, &QLocalSocket::disconnected);
    client.connectToServer(m_socket);
    EXPECT_TRUE(disconnected.wait(int(kProbeLimit.count())));
}

// Holds the defaults to sensible bounds: a launch gives up within 10 seconds, and the pause
// between connection attempts is shorter than the whole limit, so that there is time for another
// attempt.
TEST(SingleInstanceDefaults, TimeLimitsAreBounded)
{
    EXPECT_GT(SingleInstance::kHandOverTimeout.count(), 0);
    EXPECT_LE(SingleInstance::kHandOverTimeout, std::chrono::seconds(10));
    EXPECT_LT(SingleInstance::kConnectRetryInterval, SingleInstance::kHandOverTimeout);
}

} // namespace

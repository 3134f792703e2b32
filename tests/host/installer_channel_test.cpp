// The installer channel, through the privileged connection to the helper stand-in.
#include "host/update/inappupdate.h"
#include "platform/privileged/downloadfolder.h"
#include "tests/host/vpn_support.h"

#include <unistd.h>

namespace corvalen::testing {
namespace installer_channel_test {

const QString kChannel = QStringLiteral("com.corvalen.app/inAppUpdate");

class InstallerChannel : public ::testing::Test {
protected:
    // The download folder must exist before the package is written into it, and has mode 0700
    // because the updater refuses a folder that others can open.
    void SetUp() override
    {
        world.installTool();
        ::mkdir(QFile::encodeName(downloads()).constData(), 0700);
        package = writeFile(downloads() + QStringLiteral("/Corvalen-2.0.pkg"));
        make();
    }

    QString downloads() const { return world.path(QStringLiteral("downloads")); }

    // Writes the same content whatever the path; the swap test relies on it to tell the genuine
    // package from the forged one. The file is closed when the function returns, so the caller can
    // use the path at once.
    static QString writeFile(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("package");
        return path;
    }

    // The channel is dropped before the updater it points to. The default of 2 s leaves room for
    // the longest delayed reply that still has to succeed, 1500 ms.
    void make(std::chrono::milliseconds timeout = 2s)
    {
        channel.reset();
        updater = host::InAppUpdate::create({{}, world.setup(), downloads(), timeout});
        channel = std::make_unique<ChannelPair>(kChannel, updater.get());
    }

    // Returns once the call is answered. The event loop runs meanwhile, so timers set by a test
    // still fire during the wait.
    toolkit::MethodResponse install(const QString &path)
    {
        return channel->call(QStringLiteral("inAppUpdate"),
                             QVariantMap{{QStringLiteral("installerPath"), path}});
    }

    HelperWorld world;
    QString package;
    std::shared_ptr<host::InAppUpdate> updater;
    std::unique_ptr<ChannelPair> channel;
};

TEST_F(InstallerChannel, HandsThePackageAndTheHostsProcessToTheHelper)
{
    auto helper = world.startHelper();
    // The path leaves the folder and comes back, so it is valid but not canonical; the helper must
    // receive the resolved form. The process id is the test's own, since the host side runs in
    // this process.
    const auto answer = install(downloads() + QStringLiteral("/../downloads/Corvalen-2.0.pkg"));
    EXPECT_TRUE(answer.isSuccess());
    EXPECT_FALSE(answer.value.isValid());
    const auto calls = helperCalls(world.record(), "inAppUpdate");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"],
              json({QFileInfo(package).canonicalFilePath().toStdString(), ::getpid()}));
}

TEST_F(InstallerChannel, TheHelperInstallsTheFileTheHostOpenedEvenWhenThePathIsSwappedAfter)
{
    // The delay keeps the call open for 1.5 s, which leaves time to swap the file while the helper
    // holds it.
    auto helper =
        world.startHelper({QStringLiteral("--delay"), QStringLiteral("inAppUpdate=1500")});
    // The forged file lies in the same folder, so a rename can put it in the package's place in
    // one step. It is written again below because writeFile gives every file the genuine content.
    const QString forged = writeFile(downloads() + QStringLiteral("/forged"));
    {
        QFile file(forged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("forged");
    }
    // Once the helper holds the call, the path is made to name another file.
    bool swapped = false;
    QTimer watch;
    watch.setInterval(20);
    // Runs inside the wait of install(), every 20 ms. The swap waits until the helper has recorded
    // the call, so the host's checks have already passed on the genuine file; a failed rename is
    // tried again at the next tick.
    QObject::connect(&watch, &QTimer::timeout, &watch, [&]() {
        if (!swapped && !helperCalls(world.record(), "inAppUpdate").empty())
            swapped = ::rename(QFile::encodeName(forged).constData(),
                               QFile::encodeName(package).constData()) == 0;
    });
    watch.start();
    const auto answer = install(package);
    watch.stop();
    // Without this the test would pass even if the swap had never happened.
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(answer.isSuccess()) << answer.message.toStdString();
    std::vector<json> packages;
    for (const auto &line : readRecord(world.record()))
        if (line.value("event", "") == "package")
            packages.push_back(line);
    ASSERT_EQ(packages.size(), 1u);
    // Opening the path after the swap would give "forged", so "package" shows that the helper
    // worked from the file the host had opened.
    EXPECT_EQ(packages[0]["bytes"], "package");
    EXPECT_EQ(contentsOf(world.path(QStringLiteral("received-package"))), QByteArray("package"));
}

TEST_F(InstallerChannel, AHelperErrorIsInstallFailedWithItsDescription)
{
    auto helper = world.startHelper(
        {QStringLiteral("--install-error"), QStringLiteral("The package is damaged")});
    const auto answer = install(package);
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.code, QStringLiteral("INSTALL_FAILED"));
    EXPECT_EQ(answer.message, QStringLiteral("Installer failed"));
    // The helper's own text goes into the details; the message stays the same for every failed
    // installation.
    EXPECT_EQ(answer.details, QVariant(QStringLiteral("The package is damaged")));
}

TEST_F(InstallerChannel, ASlowHelperTimesOutAndItsLateReplyIsDropped)
{
    AnswerWarnings warnings;
    // The limit is 300 ms and the reply comes at 700 ms, so the timeout answers the call and the
    // reply finds it already answered.
    make(300ms);
    auto helper = world.startHelper({QStringLiteral("--delay"), QStringLiteral("inAppUpdate=700")});
    QElapsedTimer timer;
    timer.start();
    const auto answer = install(package);
    // Ten milliseconds of slack, for a timer that fires slightly early.
    EXPECT_GE(timer.elapsed(), 290);
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.code, QStringLiteral("TIMEOUT"));
    EXPECT_EQ(answer.message, QStringLiteral("Installer operation timed out"));
    EXPECT_FALSE(answer.details.isValid());
    // The test has to outlast the reply: ending sooner would leave a second answer to the same
    // call unnoticed.
    ASSERT_TRUE(waitUntil([&]() { return countEvents(world.record(), "replied") == 1; }, 3s));
    waitUntil([]() { return false; }, 100ms); // let the late reply reach the host
    EXPECT_EQ(warnings.count(), 0);
}

TEST_F(InstallerChannel, AReplyJustBeforeTheTimeoutWins)
{
    AnswerWarnings warnings;
    // The reverse order: the reply at 400 ms beats the limit of 600 ms. The wait after it runs to
    // about 800 ms, past the moment the timer would fire.
    make(600ms);
    auto helper = world.startHelper({QStringLiteral("--delay"), QStringLiteral("inAppUpdate=400")});
    EXPECT_TRUE(install(package).isSuccess());
    waitUntil([]() { return false; }, 400ms); // the timer runs and must find the call answered
    EXPECT_EQ(warnings.count(), 0);
}

TEST_F(InstallerChannel, TwoCallsAtOnceAreEachAnsweredOnce)
{
    AnswerWarnings warnings;
    auto helper = world.startHelper({QStringLiteral("--delay-ms"), QStringLiteral("100")});
    // Both calls are made before either is awaited, and the 100 ms delay keeps them open together,
    // so each reply has to find its own call.
    auto first = channel->app().invokeMethod(
        QStringLiteral("inAppUpdate"), QVariantMap{{QStringLiteral("installerPath"), package}});
    auto second = channel->app().invokeMethod(
        QStringLiteral("inAppUpdate"), QVariantMap{{QStringLiteral("installerPath"), package}});
    EXPECT_TRUE(runTask(std::move(first))->isSuccess());
    EXPECT_TRUE(runTask(std::move(second))->isSuccess());
    EXPECT_EQ(helperCalls(world.record(), "inAppUpdate").size(), 2u);
    EXPECT_EQ(warnings.count(), 0);
}

TEST_F(InstallerChannel, AnotherMethodIsNotImplementedAndSendsNothing)
{
    auto helper = world.startHelper();
    EXPECT_TRUE(channel
                    ->call(QStringLiteral("install"),
                           QVariantMap{{QStringLiteral("installerPath"), package}})
                    .isNotImplemented());
    // An unknown method is turned away before any connection to the helper is opened.
    EXPECT_FALSE(updater->hasHelperProxy());
}

TEST_F(InstallerChannel, AnUnreachableHelperIsAConnectionErrorAndTheNextCallRetries)
{
    // The tool is installed but no helper is running, so this is a connection error and not an
    // installation error. The failure is not remembered: once a helper runs, the same updater
    // connects.
    const auto failed = install(package);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.code, QStringLiteral("XPC_CONNECTION_ERROR"));
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Helper connection error. ")));
    EXPECT_FALSE(failed.details.isValid());
    auto helper = world.startHelper();
    EXPECT_TRUE(install(package).isSuccess());
}

// A helper gone for good after the first call: the connection is invalidated and the
// channel keeps its proxy, so the next call is answered by its timeout.
TEST_F(InstallerChannel, AnInvalidatedConnectionKeepsItsProxyAndTheCallTimesOut)
{
    // Three calls below run into the limit, so it is kept short.
    make(300ms);
    auto helper = world.startHelper();
    // Needed to create the proxy whose survival is tested.
    ASSERT_TRUE(install(package).isSuccess());
    // The capture starts before the helper goes: its loss may be noticed at once.
    CapturedStdout output;
    helper.reset();
    // A call may reach the connection before it has seen the helper's end, and then goes
    // with the socket; one after it waits for a reconnection that fails. Either way it
    // times out, and by the second call the connection is invalidated.
    const auto lost = install(package);
    EXPECT_EQ(lost.code, QStringLiteral("TIMEOUT"));
    const auto lostAgain = install(package);
    EXPECT_EQ(lostAgain.code, QStringLiteral("TIMEOUT"));
    ASSERT_TRUE(output.waitFor("Unable to connect to Helper although it is installed"));
    // The proxy outlives its connection. That is why the next call does not connect afresh, even
    // with a new helper running: it times out too, and the record still holds only the first call.
    EXPECT_TRUE(updater->hasHelperProxy());
    auto again = world.startHelper();
    const auto later = install(package);
    EXPECT_EQ(later.code, QStringLiteral("TIMEOUT"));
    EXPECT_EQ(helperCalls(world.record(), "inAppUpdate").size(), 1u);
}

TEST_F(InstallerChannel, ADeclinedInstallationSendsNothing)
{
    QFile::remove(world.setup().toolPath());
    world.setAuthorization(world.fakeAuthorization(false));
    // The updater from SetUp was configured before the command was set to decline, so a new one is
    // made from the current setup.
    make();
    auto helper = world.startHelper();
    const auto answer = install(package);
    EXPECT_EQ(answer.code, QStringLiteral("XPC_CONNECTION_ERROR"));
    EXPECT_EQ(answer.message,
              QStringLiteral("Helper installation error. Unable to get a valid loading "
                             "authorization reference to load Helper daemon"));
    EXPECT_TRUE(helperCalls(world.record(), "inAppUpdate").empty());
}

struct InvalidRow {
    const char *name;
    // Selects the case in the switch below that builds the arguments.
    int kind;
};

class InvalidArguments : public InstallerChannel,
                         public ::testing::WithParamInterface<InvalidRow> {};

TEST_P(InvalidArguments, AreRefusedAndSendNothing)
{
    auto helper = world.startHelper();
    QVariant arguments;
    // A real file with the package's content, so cases 4 and 6 can fail only because of where it
    // lies.
    const QString outside = writeFile(world.path(QStringLiteral("elsewhere.pkg")));
    switch (GetParam().kind) {
    case 0:
        break; // none
    case 1:
        arguments = QVariantList{package};
        break;
    case 2:
        // The path alone would be accepted; the number beside it makes the whole map invalid.
        arguments =
            QVariantMap{{QStringLiteral("installerPath"), package}, {QStringLiteral("n"), 1}};
        break;
    case 3:
        arguments = QVariantMap{{QStringLiteral("path"), package}};
        break;
    case 4:
        arguments = QVariantMap{{QStringLiteral("installerPath"), outside}};
        break;
    case 5:
        // The name exists in the download folder, but a relative path is refused and not looked up
        // there.
        arguments =
            QVariantMap{{QStringLiteral("installerPath"), QStringLiteral("Corvalen-2.0.pkg")}};
        break;
    case 6:
        // The link itself lies in the download folder, so comparing the path's text would accept
        // it; only following it shows that the file is outside.
        QFile::link(outside, downloads() + QStringLiteral("/link.pkg"));
        arguments = QVariantMap{
            {QStringLiteral("installerPath"), QString(downloads() + QStringLiteral("/link.pkg"))}};
        break;
    case 7:
        arguments = QVariantMap{
            {QStringLiteral("installerPath"), QString(downloads() + QStringLiteral("/none.pkg"))}};
        break;
    case 8:
        ::chmod(QFile::encodeName(downloads()).constData(), 0755);
        // The package is the valid one; with the folder at 0755 its mode alone causes the refusal.
        arguments = QVariantMap{{QStringLiteral("installerPath"), package}};
        break;
    case 9:
        arguments = QVariantMap{{QStringLiteral("installerPath"), downloads()}};
        break;
    case 10:
        // The key is present but holds no text, unlike case 3, where the key itself is missing.
        arguments = QVariantMap{{QStringLiteral("installerPath"), QVariant()}};
        break;
    }
    // Calls the channel directly because install() can only send a well-formed map.
    const auto answer = channel->call(QStringLiteral("inAppUpdate"), arguments);
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.code, QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(answer.message, QStringLiteral("Invalid arguments"));
    EXPECT_FALSE(answer.details.isValid());
    // The helper is running, so a missing proxy shows that the arguments were refused before any
    // connection was tried.
    EXPECT_FALSE(updater->hasHelperProxy());
    EXPECT_TRUE(helperCalls(world.record(), "inAppUpdate").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InvalidArguments,
    ::testing::Values(InvalidRow{"Missing", 0}, InvalidRow{"NotAMap", 1},
                      InvalidRow{"ANumberAmongTheValues", 2}, InvalidRow{"NoInstallerPath", 3},
                      InvalidRow{"OutsideTheDownloadFolder", 4}, InvalidRow{"Relative", 5},
                      InvalidRow{"LinkLeadingOutside", 6}, InvalidRow{"NoSuchFile", 7},
                      InvalidRow{"FolderOpenToOthers", 8}, InvalidRow{"TheFolderItself", 9},
                      InvalidRow{"NullPath", 10}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InstallerDownloadFolder, IsCreatedPrivateAndRefusedWhenOpenToOthers)
{
    PrivateDir dir;
    const QString folder = dir.file(QStringLiteral("downloads"));
    // The function returns an error if there is one, so nullopt means that the folder is ready. A
    // missing folder is created, not refused.
    EXPECT_EQ(platform::ensureAppDownloadFolder(folder), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0750);
    // Mode 0750 opens the folder only to its group, and that is enough: an existing folder is
    // refused, not quietly tightened.
    EXPECT_NE(platform::ensureAppDownloadFolder(folder), std::nullopt);
    QFile::link(dir.path(), dir.file(QStringLiteral("linked")));
    // The link leads to an existing folder, so it is refused for being a link.
    EXPECT_NE(platform::ensureAppDownloadFolder(dir.file(QStringLiteral("linked"))), std::nullopt);
}

} // namespace installer_channel_test
} // namespace corvalen::testing

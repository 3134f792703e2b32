// From an accepted update to the privileged helper: the app streams the package into its
// private folder, checks its signature and hands it over the real installer channel to the
// helper stand-in, which records the path and the SHA-256 it got.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/remoteconfig.h"
#include "app/shell/homehooks.h"
#include "app/shell/updatecheck.h"
#include "app/shell/updatedownloadview.h"
#include "app/shell/updatepackage.h"
#include "app/shell/updatesignature.h"
#include "app/ui/alertdialogbox.h"
#include "host/update/inappupdate.h"
#include "tests/app/shell/launcherfixture.h"
#include "tests/host/vpn_support.h"
#include "tools/demo-service/updatepackage.h"

#include <sys/stat.h>

namespace updatedownload_test {

using namespace std::chrono_literals;
using namespace corvalen::app;
using namespace corvalen::testing;

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The same size always gives the same bytes, so a test can work out the signature and the hash
// again from the package alone.
QByteArray patternBytes(qsizetype size)
{
    // Left uninitialised because the loop writes every byte.
    QByteArray out(size, Qt::Uninitialized);
    // Letters move on by 7 and start over after z: a, h, o, v, c. i / 251 adds one more step every
    // 251 bytes, so byte 251 is (1757 + 1) % 26 = 16, a 'q', where the plain pattern would give
    // 'p'. The shift keeps pieces at different offsets from all looking alike.
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char('a' + (i * 7 + i / 251) % 26);
    return out;
}

// A package server that can stop part way (and then hold or cut the connection), leave out
// the length, and serve any signature text (none: 404).
class PackageServer final : public QObject {
public:
    // 204800 bytes, from which tests work out where to stop: two fifths is 81920.
    QByteArray package = patternBytes(200 * 1024);
    // Unset means the signature request gets a 404; set, the text is served as it is, valid or
    // not.
    std::optional<QByteArray> signature;
    // When false, only the closing connection tells the client where the body ends, and it can't
    // work out a percentage.
    bool sendLength = true;
    qsizetype holdAt = -1; // bytes of the body sent before holding; -1: all

    // Port 0 lets the system pick a free port, so servers in parallel runs don't collide. url() is
    // usable once the constructor is done.
    PackageServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            // One newConnection signal can stand for several waiting sockets, so all of them are
            // taken.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { answer(socket); });
        });
    }

    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/pkg").arg(m_server.serverPort());
    }
    // True from the partial body until resume() or cut(). It also turns false if the held socket
    // is deleted, because m_held is a QPointer.
    bool holding() const { return m_held != nullptr; }
    // The rest of the body, then the end.
    void resume()
    {
        // Nothing is held before the package request has been answered, or after a cut.
        if (!m_held)
            return;
        // mid(holdAt) starts exactly where left(holdAt) stopped in answer(), so the client gets
        // each byte once.
        m_held->write(package.mid(holdAt));
        finish(m_held);
    }
    // Ends the connection where it stands.
    void cut()
    {
        // disconnectFromHost() still sends what is queued. The client gets all holdAt bytes and
        // then an end that comes before the announced length.
        if (m_held)
            m_held->disconnectFromHost();
        m_held = nullptr;
    }

private:
    // Runs for every readyRead, collects the request until its blank line has come, and then
    // serves either the signature or the package.
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        // A request may arrive in pieces; answering before the blank line could read a cut-off
        // path.
        if (!request.contains("\r\n\r\n"))
            return;
        // The second word of "GET /pkg?v=9.9.9 HTTP/1.1". value() gives an empty path if the line
        // has no second word.
        const QByteArray path = request.split(' ').value(1);
        // A prefix match, because the version follows as a query: "/pkg.sig?v=9.9.9". Any other
        // path gets the package.
        if (path.startsWith("/pkg.sig")) {
            if (!signature) {
                socket->write(
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            } else {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(signature->size()) +
                              "\r\nConnection: close\r\n\r\n" + *signature);
            }
            finish(socket);
            return;
        }
        QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (sendLength)
            head += "Content-Length: " + QByteArray::number(package.size()) + "\r\n";
        socket->write(head + "\r\n");
        // The length in the head is still that of the whole package, so the client knows that more
        // is due.
        if (holdAt >= 0) {
            socket->write(package.left(holdAt));
            // Remembered without closing, so that resume() or cut() can go on with this socket.
            m_held = socket;
            return;
        }
        socket->write(package);
        finish(socket);
    }

    void finish(QTcpSocket *socket)
    {
        socket->flush();
        socket->disconnectFromHost();
        // Forgetting the socket here makes holding() false, and a second resume() does nothing.
        if (socket == m_held)
            m_held = nullptr;
    }

    QTcpServer m_server;
    // Request bytes so far, per socket, as requests can be open side by side.
    QHash<QTcpSocket *, QByteArray> m_requests;
    // A QPointer, so a socket deleted in the meantime is not written to.
    QPointer<QTcpSocket> m_held;
};

// LauncherFixture's app root, with the installer channel bound to the host's InAppUpdate
// over a helper stand-in, and the download folder and key set.
// The home start's own checks (notice, reset, automatic update check) stay out of the way.
inline void updateDownloadNoStartupChecks(const QWidget *) {}

class UpdateDownloadFixture : public LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        corvalen::app::setHomeStartupChecks(&updateDownloadNoStartupChecks);
        ::mkdir(QFile::encodeName(downloads()).constData(), 0700);
        // The app and InAppUpdate are given the same folder, so the path handed over lies where
        // the host expects packages.
        corvalen::platform::Settings::instance().setForTesting("download_dir",
                                                               downloads().toStdString());
        // Matches the key behind demoUpdateSignature(), so packages signed by it pass unless a
        // test changes one of the two.
        corvalen::platform::Settings::instance().setForTesting(
            "update_public_key", corvalen::demo::kDemoUpdatePublicKey);
        m_world.installTool();
        m_updater = corvalen::host::InAppUpdate::create({{}, m_world.setup(), downloads(), 5s});
        // The fixture plays the host's end of the channel, on the same messenger as the app.
        m_installer.setMethodCallDelegate(m_updater.get());
        m_helper = m_world.startHelper();
        updateCheckTimings().automaticDelay = 10ms;
    }
    void TearDown() override
    {
        // Taken off the channel first, so no late call from the closing app reaches the updater.
        m_installer.setMethodCallDelegate(nullptr);
        corvalen::app::setHomeStartupChecks({});
        LauncherFixture::TearDown();
        // A fresh struct brings back the default timings, so no saved copy is needed.
        updateCheckTimings() = UpdateCheckTimings{};
    }

    QString downloads() const { return m_world.path(QStringLiteral("downloads")); }
    // The fixed name under which the download view stores the package. Tests look here both for
    // the finished file and for leftovers.
    QString packagePath() const { return downloads() + QStringLiteral("/corvalen_mac.pkg"); }
    std::vector<Json> packageRecords() const
    {
        std::vector<Json> out;
        for (const auto &line : readRecord(m_world.record()))
            if (line.value("event", "") == "package")
                out.push_back(line);
        return out;
    }
    // Calls that got as far as the helper. A call and its package are separate entries, so tests
    // wait for each on its own.
    std::vector<Json> installerCalls() const
    {
        return helperCalls(m_world.record(), "inAppUpdate");
    }

    // The home start-up check for `version` at `url`, accepted: the download view.
    UpdateDownloadView *acceptUpdate(const QString &url,
                                     const QString &version = QStringLiteral("9.9.9"))
    {
        // Written to the live map, as the configuration would leave it, before the check reads it.
        RemoteConfig::shared().updateMap().insert(QStringLiteral("version"), version);
        RemoteConfig::shared().updateMap().insert(QStringLiteral("url"), url);
        app();
        // An automatic check, so no loading popup gets in the way, and the fixture has cut its
        // pause to 10 ms.
        if (!runTask(checkForUpdate({false, false, false}), 5s))
            return nullptr;
        processEvents();
        auto *dialog = rootTop<AlertDialogBox>();
        // Each missing step returns null, so the caller's ASSERT_NE reports it instead of a crash
        // here.
        if (!dialog || !dialog->primaryButton())
            return nullptr;
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        // The result of the wait is not needed: after a timeout the next line returns null.
        waitUntil([&]() { return rootTop<UpdateDownloadView>() != nullptr; }, 3s);
        return rootTop<UpdateDownloadView>();
    }

    // Members go in reverse order: helper, channel, updater, and last the world whose paths and
    // setup the others were given.
    HelperWorld m_world;
    // Owned here, while the channel is handed only a plain pointer to it. TearDown clears that
    // pointer before this goes.
    std::shared_ptr<corvalen::host::InAppUpdate> m_updater;
    corvalen::toolkit::MethodChannel m_installer{&m_messenger,
                                                 QStringLiteral("com.corvalen.app/inAppUpdate")};
    std::unique_ptr<StandIn> m_helper;
};

using UpdateDownload = UpdateDownloadFixture;

TEST_F(UpdateDownload, TheServedPackageReachesTheHelperFromThePrivateFolder)
{
    // Uses the demo service's own package and address rather than PackageServer, so its signature
    // is served along with it.
    const QString url = m_demo.baseUrl() + QLatin1String(corvalen::demo::kDemoUpdatePath);
    UpdateDownloadView *view = acceptUpdate(url);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->link(), url + QStringLiteral("?v=9.9.9"));
    // The package record is the last step of the chain, so once it is there the call before it can
    // be checked too.
    ASSERT_TRUE(waitUntil([&]() { return !packageRecords().empty(); }, 10s));
    // Worked out only now because canonicalFilePath() is empty for a file that does not exist. It
    // resolves links in the temporary path, and the helper must have been given that resolved
    // form.
    const QString canonical = QFileInfo(packagePath()).canonicalFilePath();
    const auto calls = installerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"][0], canonical.toStdString());
    // The digest comes from the helper's side, so equality shows that the bytes survived the
    // download and the hand-over.
    EXPECT_EQ(packageRecords()[0]["sha256"],
              sha256Hex(corvalen::demo::demoUpdatePackage()).toStdString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(packagePath()).constData(), &st), 0);
    // The mask drops the file type and keeps the permissions with the set-id and sticky bits. 0600
    // means that only the owner can read or write the package.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(downloads()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The helper can record the package before its answer gets back to the view.
    ASSERT_TRUE(waitUntil([&]() { return view->finished(); }, 5s));
    EXPECT_FALSE(view->errorKey());
    EXPECT_EQ(view->progressText(), QStringLiteral("100%"));
    EXPECT_FALSE(view->webDownloadButton()->isVisibleTo(view))
        << "the web download waits for its timer";
    EXPECT_TRUE(launched().isEmpty());
    // The guard went when the dialog was accepted, and the download has not taken it again.
    EXPECT_FALSE(RemoteConfig::shared().updateMap().value(QStringLiteral("isUpdating")).toBool());
}

// A hand-over changes nothing in the view: the host's installer takes over. The ring
// stays full, no message and no dismiss button come, and the web download is offered once
// its timer has run out, as before the hand-over. Both brands.
class UpdateHandOver : public UpdateDownloadFixture,
                       public ::testing::WithParamInterface<const char *> {
protected:
    void TearDown() override
    {
        // The override is shared, so it is cleared here for tests that expect the normal timer.
        setUpdateWebTimerForTesting(std::nullopt);
        UpdateDownloadFixture::TearDown();
    }
};

TEST_P(UpdateHandOver, ChangesNothingInTheView)
{
    m_appKey = QString::fromLatin1(GetParam());
    // Set before the view opens. 1.5 s is short enough to wait for, yet normally leaves time to
    // see the view while the timer runs.
    setUpdateWebTimerForTesting(1500ms);
    const QString url = m_demo.baseUrl() + QLatin1String(corvalen::demo::kDemoUpdatePath);
    UpdateDownloadView *view = acceptUpdate(url);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return view->finished(); }, 10s));
    // Shows that the package was really handed over, so an unchanged view does not just mean that
    // nothing happened.
    ASSERT_EQ(installerCalls().size(), 1u);
    processEvents();
    EXPECT_FALSE(view->errorKey());
    EXPECT_FALSE(view->errorLabel()->isVisibleTo(view));
    EXPECT_FALSE(view->showDismiss());
    EXPECT_FALSE(view->dismissButton()->isVisibleTo(view));
    EXPECT_EQ(view->progressText(), QStringLiteral("100%"));
    // Compared with the timer instead of with false, because on a slow machine the 1.5 s may be
    // over before the download is.
    EXPECT_EQ(view->webDownloadButton()->isVisibleTo(view), !view->webTimerActive());
    ASSERT_TRUE(waitUntil([&]() { return !view->webTimerActive(); }, 5s));
    processEvents();
    // Only the web download appears when the timer ends; the lines below make sure the dismiss
    // button and the error stay hidden.
    EXPECT_TRUE(view->webDownloadButton()->isVisibleTo(view));
    EXPECT_FALSE(view->dismissButton()->isVisibleTo(view));
    EXPECT_FALSE(view->errorLabel()->isVisibleTo(view));
    EXPECT_TRUE(launched().isEmpty()) << "the link opens only after a failure or a press";
    saveScreenshot(&app().window, QStringLiteral("update_handed_over_%1").arg(m_appKey));
}

INSTANTIATE_TEST_SUITE_P(Brands, UpdateHandOver, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

// A cut at 40 %: the error, both buttons at once and one launch of the link; both brands.
class UpdateDownloadCut : public UpdateDownloadFixture,
                          public ::testing::WithParamInterface<const char *> {};

TEST_P(UpdateDownloadCut, ShowsTheErrorAndOpensTheLinkOnce)
{
    m_appKey = QString::fromLatin1(GetParam());
    PackageServer server;
    // A valid signature, so the cut is the only thing that can fail.
    server.signature = corvalen::demo::demoUpdateSignature(server.package);
    // 204800 * 2 / 5 = 81920 bytes, exactly 40% of the announced length.
    server.holdAt = server.package.size() * 2 / 5;
    UpdateDownloadView *view = acceptUpdate(server.url());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return view->progressText() == QStringLiteral("40%"); }, 5s))
        << view->progressText().toStdString();
    processEvents();
    saveScreenshot(&app().window, QStringLiteral("update_download_40_%1").arg(m_appKey));
    // While the download is still going there is nothing to dismiss; the button comes with the
    // failure.
    EXPECT_FALSE(view->dismissButton()->isVisibleTo(view));
    server.cut();
    // Finishing and showing the button are waited for together, since the widgets may follow the
    // state a little later.
    ASSERT_TRUE(waitUntil(
        [&]() { return view->finished() && view->dismissButton()->isVisibleTo(view); }, 5s));
    EXPECT_EQ(view->errorKey(),
              std::optional<QString>(QStringLiteral("update_ota_download_error")));
    EXPECT_EQ(view->errorLabel()->text(), translate(QStringLiteral("update_ota_download_error")));
    EXPECT_TRUE(view->webDownloadButton()->isVisibleTo(view));
    // After a failure the view opens the link by itself, without a press.
    EXPECT_TRUE(waitUntil([&]() { return !launched().isEmpty(); }, 3s));
    // More redraws open nothing more.
    view->markNeedsRefresh();
    processEvents();
    processEvents();
    EXPECT_EQ(launched(), QStringList{server.url() + QStringLiteral("?v=9.9.9")});
    EXPECT_EQ(eventsNamed(QStringLiteral("launch_url_update")).size(), 1u);
    // False: the one automatic launch is already used up, so a further call opens nothing.
    EXPECT_EQ(view->openLinkOnce(), std::optional<bool>(false));
    saveScreenshot(&app().window, QStringLiteral("update_download_failed_%1").arg(m_appKey));
    EXPECT_TRUE(installerCalls().empty());
    EXPECT_FALSE(QFile::exists(packagePath()));
    // The whole folder is listed, hidden entries included, so a partial file under another name
    // would be found as well.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());

    QTest::mouseClick(view->webDownloadButton(), Qt::LeftButton);
    // A press is not bound by the once-only rule: it opens the link a second time.
    ASSERT_TRUE(waitUntil([&]() { return launched().size() == 2; }, 3s));
    QTest::mouseClick(view->dismissButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return rootTop<UpdateDownloadView>() == nullptr; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(Brands, UpdateDownloadCut, ::testing::Values("corvalen", "ruvo"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param);
                         });

TEST_F(UpdateDownload, WithoutATotalSizeTheRingStaysAtZeroUntilTheInstallStep)
{
    PackageServer server;
    server.signature = corvalen::demo::demoUpdateSignature(server.package);
    server.sendLength = false;
    // Half of the package, 102400 bytes, is enough to show a percentage if the view could work one
    // out.
    server.holdAt = server.package.size() / 2;
    UpdateDownloadView *view = acceptUpdate(server.url());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return server.holding(); }, 5s));
    // The bytes have reached the view, so the 0% below comes from the missing length and not from
    // a slow transfer.
    ASSERT_TRUE(waitUntil([&]() { return view->receivedBytes() == server.holdAt; }, 5s));
    processEvents();
    processEvents();
    EXPECT_EQ(view->progress(), 0.0);
    EXPECT_EQ(view->progressText(), QStringLiteral("0%"));
    // Sends the second half and closes, which is the only sign of the end in an answer without a
    // length.
    server.resume();
    ASSERT_TRUE(waitUntil([&]() { return !installerCalls().empty(); }, 10s));
    // Even when the installer is called the text still says 0%, as no total ever became known.
    EXPECT_EQ(view->progressText(), QStringLiteral("0%"));
    ASSERT_TRUE(waitUntil([&]() { return !packageRecords().empty(); }, 5s));
    // A body without a length must still arrive whole, not just as far as the hold.
    EXPECT_EQ(packageRecords()[0]["sha256"], sha256Hex(server.package).toStdString());
}

// No package the key has not signed reaches the installer, and none stays on disk.
enum class Untrusted { BadSignature, NoSignature, NoKey, MalformedKey, OtherKey };

// Each kind spoils one part of an otherwise valid set of package, signature and key.
struct UntrustedRow {
    const char *label;
    Untrusted kind;
};

class UpdateDownloadUntrusted : public UpdateDownloadFixture,
                                public ::testing::WithParamInterface<UntrustedRow> {};

TEST_P(UpdateDownloadUntrusted, NeverReachesTheInstaller)
{
    PackageServer server;
    // Starts out valid; the switch then breaks one thing, so each failure has one cause.
    server.signature = corvalen::demo::demoUpdateSignature(server.package);
    auto &settings = corvalen::platform::Settings::instance();
    switch (GetParam().kind) {
    case Untrusted::BadSignature:
        // A real signature by the right key, but for a package one byte longer, so only the check
        // of the contents can reject it.
        server.signature = corvalen::demo::demoUpdateSignature(server.package + "x");
        break;
    case Untrusted::NoSignature:
        // The server now answers the signature request with a 404.
        server.signature.reset();
        break;
    case Untrusted::NoKey:
        // Clears every test setting, not just the key, so the download folder has to be set again.
        settings.clearForTesting();
        settings.setForTesting("download_dir", downloads().toStdString());
        break;
    case Untrusted::MalformedKey:
        // Spaces and '!' are outside the base64 alphabet.
        settings.setForTesting("update_public_key", "not base64 at all!");
        break;
    case Untrusted::OtherKey:
        // Well-formed base64 of 32 bytes, so it gets past decoding and fails only because it is
        // not the key that signed.
        settings.setForTesting("update_public_key",
                               QByteArray(32, '\x11').toBase64().toStdString());
        break;
    }
    UpdateDownloadView *view = acceptUpdate(server.url());
    ASSERT_NE(view, nullptr);
    // The signature is judged after the download, so the view is given time for both. The web
    // download must be offered at once, as after a broken transfer.
    ASSERT_TRUE(waitUntil(
        [&]() { return view->finished() && view->webDownloadButton()->isVisibleTo(view); }, 10s));
    EXPECT_EQ(view->errorKey(),
              std::optional<QString>(QStringLiteral("update_ota_download_error")));
    // The package had arrived in full, so its absence shows that a rejected file is removed.
    EXPECT_FALSE(QFile::exists(packagePath()));
    // Gives a late installer call the chance to show up before the record is read.
    processEvents();
    EXPECT_TRUE(installerCalls().empty());
    EXPECT_TRUE(packageRecords().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateDownloadUntrusted,
                         ::testing::Values(UntrustedRow{"badSignature", Untrusted::BadSignature},
                                           UntrustedRow{"noSignature", Untrusted::NoSignature},
                                           UntrustedRow{"noKey", Untrusted::NoKey},
                                           UntrustedRow{"malformedKey", Untrusted::MalformedKey},
                                           UntrustedRow{"otherKey", Untrusted::OtherKey}),
                         [](const ::testing::TestParamInfo<UntrustedRow> &i) {
                             return std::string(i.param.label);
                         });

TEST_F(UpdateDownload, AnInstallerFailureShowsTheInstallError)
{
    m_helper.reset();
    m_helper =
        m_world.startHelper({QStringLiteral("--install-error"), QStringLiteral("disk full")});
    const QString url = m_demo.baseUrl() + QLatin1String(corvalen::demo::kDemoUpdatePath);
    UpdateDownloadView *view = acceptUpdate(url);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return view->finished(); }, 10s));
    // A different key from the download failures: the package arrived and passed its check, and
    // only the installer refused it.
    EXPECT_EQ(view->errorKey(), std::optional<QString>(QStringLiteral("update_ota_install_error")));
    // The call did reach the helper, so the error is the helper's answer.
    EXPECT_EQ(installerCalls().size(), 1u);
}

TEST_F(UpdateDownload, APackageLinkedOutOfTheFolderIsReplacedNotFollowed)
{
    // Outside the download folder, so writing through the link would show up here.
    const QString outside = m_world.path(QStringLiteral("outside.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep me");
    target.close();
    // A symbolic link now sits at the exact path where the package will be stored.
    ASSERT_TRUE(QFile::link(outside, packagePath()));
    PackageServer server;
    const QString path = packagePath();
    const QUrl link(server.url());
    // Calls the download directly. No signature is set on the server, and the result still
    // succeeds: checking it is not part of this step.
    const auto result = runTask(downloadUpdatePackage(link, path), 10s);
    // Two levels: an empty result means the task did not end within 10 s, and an empty value means
    // the download failed with the text in error.
    ASSERT_TRUE(result && result->value) << (result ? result->error.toStdString() : std::string());
    EXPECT_FALSE(QFileInfo(packagePath()).isSymLink());
    // Following the link would have overwritten this text with the package.
    EXPECT_EQ(contentsOf(outside), QByteArray("keep me"));
    EXPECT_EQ(result->value->sha256,
              QCryptographicHash::hash(server.package, QCryptographicHash::Sha256));
    // The link's place is taken by a real file with the full package.
    EXPECT_EQ(contentsOf(packagePath()), server.package);
}

// The link's own server answers with a head and a body of its own instead of the package:
// sent on to the package's server (the package carries no secret, so any host will do)
// or refused. The body of that answer never reaches the package file.
class FirstServer final : public QObject {
public:
    // Sent as it stands, head and body, so it must be set before the client connects.
    QByteArray reply;
    // Counts answered connections, not reads.
    int requests = 0;

    FirstServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
                    socket->readAll();
                    // readyRead can come again for the same request. The mark keeps it to one
                    // answer and one count.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    ++requests;
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/pkg").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

// One answer of the first server and what the download must make of it.
struct AnswerRow {
    const char *label;
    const char *head;  // "%1": the package server's link
    const char *error; // empty: the package arrives
};

class UpdateDownloadAnswer : public UpdateDownloadFixture,
                             public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(UpdateDownloadAnswer, OnlyThePackageReachesTheFile)
{
    PackageServer packages;
    FirstServer first;
    // Recognisable filler, different from the package, so any of it in the file would show.
    const QByteArray junk(3000, 'j');
    // Completes the row's head with the length, the blank line and the filler. The row's own head
    // must therefore end after its last header line, without a blank one.
    first.reply = QString::fromLatin1(GetParam().head).arg(packages.url()).toLatin1() +
                  "Content-Length: " + QByteArray::number(junk.size()) + "\r\n\r\n" + junk;
    const QString path = packagePath();
    const auto result = runTask(downloadUpdatePackage(QUrl(first.url()), path), 10s);
    ASSERT_TRUE(result);
    // A single request: the download neither retries nor comes back to the first server after the
    // redirect.
    EXPECT_EQ(first.requests, 1);
    if (QByteArray(GetParam().error).isEmpty()) {
        ASSERT_TRUE(result->value) << result->error.toStdString();
        // Equal to the package from its first byte, so none of the 3000 filler bytes got in front
        // of it.
        EXPECT_EQ(contentsOf(path), packages.package);
        EXPECT_EQ(result->value->sha256,
                  QCryptographicHash::hash(packages.package, QCryptographicHash::Sha256));
    } else {
        EXPECT_FALSE(result->value);
        // The row gives the end of the message only; the fixed start is the same for each failure.
        EXPECT_EQ(result->error, QStringLiteral("Failed to download installer: ") +
                                     QLatin1String(GetParam().error));
        EXPECT_FALSE(QFile::exists(path));
    }
}

// Both redirects lead to another port and expect the package. The error answers have a body too,
// which must not be taken for one.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateDownloadAnswer,
    ::testing::Values(AnswerRow{"movedToAnotherHost", "HTTP/1.1 302 Found\r\nLocation: %1\r\n", ""},
                      AnswerRow{"seeOther", "HTTP/1.1 303 See Other\r\nLocation: %1\r\n", ""},
                      AnswerRow{"notFound", "HTTP/1.1 404 Not Found\r\n",
                                "the server answered 404"},
                      AnswerRow{"serverError", "HTTP/1.1 500 Internal Server Error\r\n",
                                "the server answered 500"}),
    [](const ::testing::TestParamInfo<AnswerRow> &i) { return std::string(i.param.label); });

// A download that stops moving ends: after the idle time, or when its owner goes.
enum class Stop { Stall, OwnerGone };

struct StopRow {
    const char *label;
    Stop stop;
};

class UpdateDownloadStop : public UpdateDownloadFixture,
                           public ::testing::WithParamInterface<StopRow> {};

TEST_P(UpdateDownloadStop, FailsAndLeavesNoFile)
{
    // The timings are shared, so the old values are kept to be put back.
    const UpdatePackageTimings saved = updatePackageTimings();
    // For the stall 300 ms must end the download. For the lost owner the idle limit is moved to 60
    // s, so it can't be what ended it.
    updatePackageTimings().idle = GetParam().stop == Stop::Stall ? 300ms : 60s;
    PackageServer server;
    // A third of the body, 68266 bytes, so there is something on disk or in flight to clean up.
    server.holdAt = server.package.size() / 3;
    auto owner = std::make_unique<QObject>();
    const QUrl link(server.url());
    const QString path = packagePath();
    // An empty function: the download must do without a progress callback.
    const std::function<void(qint64, qint64)> noProgress;
    QElapsedTimer clock;
    clock.start();
    auto task = downloadUpdatePackage(link, path, noProgress, owner.get());
    // The task runs on the event loop without runTask, so the stop can be timed to the middle of
    // the transfer.
    ASSERT_TRUE(waitUntil([&]() { return server.holding(); }, 5s));
    // Deleting the owner must end the download, although the caller still holds the task.
    if (GetParam().stop == Stop::OwnerGone)
        owner.reset();
    const auto result = runTask(std::move(task), 10s);
    // Put back before the assertions, as a failing ASSERT leaves the test at once.
    updatePackageTimings() = saved;
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->value);
    EXPECT_TRUE(result->error.startsWith(QStringLiteral("Failed to download installer: ")))
        << result->error.toStdString();
    if (GetParam().stop == Stop::Stall) {
        // A coarse timer may fire up to 5% early, at 285 ms; 250 leaves some room. The clock also
        // covers the time before the stall, which can only add to it.
        EXPECT_GE(clock.elapsed(), 250) << "the idle timer is coarse, not early";
    }
    // Under runTask's 10 s and far below the 60 s idle limit, so a lost owner is noticed directly.
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(downloads()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
}

INSTANTIATE_TEST_SUITE_P(Ways, UpdateDownloadStop,
                         ::testing::Values(StopRow{"stalled", Stop::Stall},
                                           StopRow{"ownerGone", Stop::OwnerGone}),
                         [](const ::testing::TestParamInfo<StopRow> &i) {
                             return std::string(i.param.label);
                         });

// A package larger than any installer: announced so (a length past the limit), or sent
// in chunks without end. Either way the download stops with the view's download error,
// and nothing of the reply may run after the stream has let it go.
enum class Oversize { Announced, EndlessChunks };

// Offers a body that is too large and keeps sending for as long as the client stays. sent() tells
// how far it got before the client gave up.
class OversizeServer final : public QObject {
public:
    explicit OversizeServer(Oversize kind)
        : m_kind(kind)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { answer(socket); });
        });
    }

    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/pkg").arg(m_server.serverPort());
    }
    qint64 sent() const { return m_sent; }

private:
    void answer(QTcpSocket *socket)
    {
        socket->readAll();
        // Answered once per socket. Later reads must not send a second head into the running body.
        if (socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        // 2 GiB + 1 is 2147483649, one more than a 32-bit signed number could count to from -1
        // upwards, so the sum is made in qint64.
        if (m_kind == Oversize::Announced)
            head += "Content-Length: " + QByteArray::number(qint64(2) * 1024 * 1024 * 1024 + 1) +
                    "\r\n";
        else
            head += "Transfer-Encoding: chunked\r\n";
        socket->write(head + "\r\n");
        // Each time some data has gone out, feed() tops the queue up again. The socket is the
        // connection's context, so no call comes after it is deleted.
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket]() { feed(socket); });
        feed(socket);
    }

    // A little ahead of what the client takes, never more.
    void feed(QTcpSocket *socket)
    {
        // Pieces of 64 KiB. The loop stops at four of them, so about 256 KiB wait in the socket
        // and an endless body does not fill the memory.
        const QByteArray piece(64 * 1024, 'p');
        // The state is checked before every piece, so the loop ends when the client hangs up.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * piece.size()) {
            // A chunk is its size in hex, here "10000" for 65536, then the data. The closing chunk
            // of size 0 is never sent, so the body has no end.
            if (m_kind == Oversize::EndlessChunks)
                socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                socket->write(piece);
            // Counts body bytes only, without the chunk framing, and as queued rather than as
            // received.
            m_sent += piece.size();
        }
    }

    Oversize m_kind;
    QTcpServer m_server;
    qint64 m_sent = 0;
};

struct OversizeRow {
    const char *label;
    Oversize kind;
};

class UpdateDownloadOversize : public UpdateDownloadFixture,
                               public ::testing::WithParamInterface<OversizeRow> {
protected:
    void TearDown() override
    {
        // The limit is shared state, and the endless case lowers it.
        updatePackageMaxBytes() = kUpdatePackageMaxBytes;
        UpdateDownloadFixture::TearDown();
    }
};

TEST_P(UpdateDownloadOversize, StopsWithTheDownloadErrorAndNothingRunsOnTheReplyAfter)
{
    // An endless download would reach any limit: a low one keeps the test short.
    if (GetParam().kind == Oversize::EndlessChunks)
        updatePackageMaxBytes() = 1024 * 1024;
    OversizeServer server(GetParam().kind);
    // First through the view, which must turn the refusal into its ordinary download error.
    UpdateDownloadView *view = acceptUpdate(server.url());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return view->finished(); }, 10s));
    EXPECT_EQ(view->errorKey(),
              std::optional<QString>(QStringLiteral("update_ota_download_error")));
    // The reply's queued signals and its deletion come now: none may reach what is gone.
    processEvents();
    processEvents();
    // The endless case stops at 1 MiB plus what was already in the buffers. The announced one must
    // be refused by its length, long before 2 GiB have been sent.
    EXPECT_LT(server.sent(), 8 * 1024 * 1024);
    EXPECT_TRUE(installerCalls().empty());
    EXPECT_FALSE(QFile::exists(packagePath()));

    // The same, straight from the download, over and over: the crash came in one run of two.
    for (int run = 0; run < 20; ++run) {
        // A new server for each run, still alive when the events below are processed, so late
        // signals meet live sockets.
        OversizeServer again(GetParam().kind);
        const QUrl link(again.url());
        const QString path = packagePath();
        const auto result = runTask(downloadUpdatePackage(link, path), 10s);
        ASSERT_TRUE(result) << "run " << run;
        EXPECT_FALSE(result->value);
        // The exact text shows that the limit ended the download, not a broken connection.
        EXPECT_EQ(result->error,
                  QStringLiteral("Failed to download installer: the package is too large"))
            << "run " << run;
        // Runs what the finished reply left in the queue before the next run begins.
        processEvents();
        EXPECT_FALSE(QFile::exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateDownloadOversize,
                         ::testing::Values(OversizeRow{"announcedTooLarge", Oversize::Announced},
                                           OversizeRow{"endlessChunks", Oversize::EndlessChunks}),
                         [](const ::testing::TestParamInfo<OversizeRow> &i) {
                             return std::string(i.param.label);
                         });

// A digest to check against the signature of one fixed package, and whether it must pass.
struct SignatureRow {
    const char *label;
    // Left empty, it stands for the package's real digest, which the test works out itself.
    QByteArray digest;
    bool valid;
};

class UpdateSignatureCheck : public ::testing::TestWithParam<SignatureRow> {};

TEST_P(UpdateSignatureCheck, OnlyTheKeysSignatureOfTheDigestVerifies)
{
    const QByteArray package = patternBytes(1000);
    const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
    // The key is kept as base64 text, while verifyUpdateSignature takes its raw bytes. The
    // signature is passed on as the text a server would send.
    const QByteArray key = QByteArray::fromBase64(corvalen::demo::kDemoUpdatePublicKey);
    const QByteArray signature = corvalen::demo::demoUpdateSignature(package);
    const QByteArray checked = GetParam().digest.isEmpty() ? digest : GetParam().digest;
    EXPECT_EQ(verifyUpdateSignature(checked, signature, key), GetParam().valid);
    // Digest and key are right in these checks, so only the spoiled part can cause the refusal:
    // here four characters are missing from the end.
    EXPECT_FALSE(verifyUpdateSignature(digest, signature.left(signature.size() - 4), key));
    // '!' is not a base64 character. It must fail the whole signature, not be skipped.
    EXPECT_FALSE(verifyUpdateSignature(digest, "!" + signature, key));
    // A key of the wrong length gives false rather than being read past its end.
    EXPECT_FALSE(verifyUpdateSignature(digest, signature, key.left(31)));
}

// The last row passes the 1000 package bytes where their 32-byte SHA-256 belongs: the signature
// covers the digest, not the package itself.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateSignatureCheck,
    ::testing::Values(SignatureRow{"theDigest", {}, true},
                      SignatureRow{"anotherDigest", QByteArray(32, '\0'), false},
                      SignatureRow{"theBytesNotTheirDigest", patternBytes(1000), false}),
    [](const ::testing::TestParamInfo<SignatureRow> &i) { return std::string(i.param.label); });

TEST(UpdateSignatureAddress, IsTheLinksPathWithSig)
{
    // ".sig" goes at the end of the path and the query stays behind it, so the signature is asked
    // for with the same version as the package.
    EXPECT_EQ(updateSignatureUrl(QUrl(QStringLiteral("https://d.test/a/b.pkg?v=3.1.0"))),
              QUrl(QStringLiteral("https://d.test/a/b.pkg.sig?v=3.1.0")));
    // Port and percent-encoding stay as they are: "%20" must not become a space or "%2520".
    EXPECT_EQ(updateSignatureUrl(QUrl(QStringLiteral("http://d.test:8080/p%20q"))),
              QUrl(QStringLiteral("http://d.test:8080/p%20q.sig")));
}

} // namespace updatedownload_test

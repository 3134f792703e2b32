// The secure key store over a real GNOME Keyring that a test starts, stops and locks on a
// private session bus (with-keyring.sh --bus-only): with and without a "login" collection,
// across restarts, and as the keyring starts or stops keeping entries. Each launch is a
// process of its own (keyring-store-launch), as each launch of the app is: a keyring
// started again does not know an earlier process's session.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/securekeystore/migratingsecurekeystore.h"
#include "tests/platform/securekeystore/keyringdaemon.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"

using namespace corvalen::platform;
using namespace corvalen::testing;
using json = nlohmann::ordered_json;

namespace {

// What the launches logged, for the claims about where the entries are.
QStringList &logged()
{
    static QStringList messages;
    return messages;
}

// One launch: the store the app makes at start, in a process of its own, driven one
// operation at a time.
class Launch {
public:
    Launch(const QString &dir, const QString &account)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binDir() + QStringLiteral("/keyring-store-launch"), {dir, account});
        m_process.waitForStarted(5000);
    }
    ~Launch()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    json ask(const json &command)
    {
        m_process.write(QByteArray::fromStdString(command.dump() + '\n'));
        while (true) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(60000))
                    return {{"ok", false}, {"error", "the launch did not answer"}};
            const QByteArray line = m_process.readLine().trimmed();
            const json reply = json::parse(line.toStdString(), nullptr, false);
            if (reply.is_object() && reply.contains("log")) {
                logged().append(QString::fromStdString(reply["log"].get<std::string>()));
                continue;
            }
            return reply;
        }
    }

    bool write(const QString &key, const QString &value)
    {
        const json reply =
            ask({{"op", "write"}, {"key", key.toStdString()}, {"value", value.toStdString()}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("ok", false);
    }
    bool remove(const QString &key)
    {
        return ask({{"op", "remove"}, {"key", key.toStdString()}}).value("ok", false);
    }
    std::optional<QString> read(const QString &key)
    {
        const json reply = ask({{"op", "read"}, {"key", key.toStdString()}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        if (!reply.contains("value") || !reply["value"].is_string())
            return std::nullopt;
        return QString::fromStdString(reply["value"].get<std::string>());
    }
    bool keyringChosen() { return ask({{"op", "chosen"}}).value("keyring", false); }

private:
    QProcess m_process;
};

// The entries one sign-in leaves, as the app stores them (encrypted by the app already).
const QList<std::pair<QString, QString>> kSignIn = {
    {QStringLiteral("user"), QStringLiteral("enc:user-record")},
    {QStringLiteral("username"), QStringLiteral("enc:alice_b")},
    {QStringLiteral("password"), QStringLiteral("enc:alice-pass-1")},
};

class KeyringSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qgetenv("CORVALEN_KEYRING_MODE"), QByteArray("own"))
            << "runs under with-keyring.sh --bus-only";
        ASSERT_FALSE(KeyringDaemon::runs());
        static int serial = 0;
        m_options = SecureStoreOptions{
            QStringLiteral("corvalen_switch_%1_app_config_service").arg(++serial),
            SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
        logged().clear();
    }
    void TearDown() override { EXPECT_TRUE(m_daemon.stop()); }

    QString dir() const { return m_tmp.filePath(QStringLiteral("securestore")); }
    QString keyrings() const { return m_tmp.filePath(QStringLiteral("data")); }

    // A launch: what the bus shows at its start decides its store.
    std::unique_ptr<Launch> launch() const
    {
        return std::make_unique<Launch>(dir(), m_options.account);
    }

    void signIn(Launch &store)
    {
        for (const auto &[key, value] : kSignIn)
            ASSERT_TRUE(store.write(key, value)) << key.toStdString();
    }

    void expectSignedIn(Launch &store)
    {
        for (const auto &[key, value] : kSignIn)
            EXPECT_EQ(store.read(key), value) << key.toStdString();
    }

    // The keys the files hold, read as a file store of the same account.
    QStringList inFiles() const
    {
        FileSecureKeyStore files(dir(), m_options);
        QStringList keys = runTask(files.keys())->keys;
        keys.sort();
        return keys;
    }

    int inKeyring(const QString &key) const { return KeyringDaemon::items(m_options.account, key); }

    bool loggedThat(const QString &text) const
    {
        for (const QString &message : logged())
            if (message.contains(text))
                return true;
        return false;
    }

    QTemporaryDir m_tmp;
    SecureStoreOptions m_options;
    KeyringDaemon m_daemon;
};

// ---- a sign-in survives a restart, whichever keyring the desktop has ---------------------

struct DesktopRow {
    const char *name;
    bool loginCollection;
    bool keyringKeeps;
    const char *logSays;
};

class SignInAcrossRestarts : public KeyringSwitch,
                             public ::testing::WithParamInterface<DesktopRow> {};

TEST_P(SignInAcrossRestarts, TheUserIsStillSignedInAndTheLogSaysWhere)
{
    const DesktopRow &row = GetParam();
    ASSERT_TRUE(m_daemon.start(row.loginCollection, keyrings()));
    {
        const auto first = launch();
        signIn(*first);
        EXPECT_EQ(first->keyringChosen(), row.keyringKeeps);
    }
    EXPECT_TRUE(loggedThat(QLatin1String(row.logSays)))
        << logged().join(QLatin1Char('\n')).toStdString();

    const auto second = launch();
    expectSignedIn(*second);
    const QStringList all{QStringLiteral("password"), QStringLiteral("user"),
                          QStringLiteral("username")};
    EXPECT_EQ(inFiles(), row.keyringKeeps ? QStringList() : all);
    for (const QString &key : all)
        EXPECT_EQ(inKeyring(key), row.keyringKeeps ? 1 : 0) << key.toStdString();
    EXPECT_EQ(inKeyring(MigratingSecureKeyStore::checkKey()), 0)
        << "the check entry is not left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SignInAcrossRestarts,
    ::testing::Values(
        // gnome-keyring started by the bus or a window manager, without PAM's unlock.
        DesktopRow{"NoLoginCollection", false, false,
                   "the Secret Service on the bus is not used in this run"},
        DesktopRow{"LoginCollectionUnlocked", true, true, "the Secret Service holds the entries"}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a collection to write to, a write would ask the user to choose a password for a
// new keyring: nothing is written there, and the log says why.
TEST_F(KeyringSwitch, WithoutALoginCollectionNothingIsWrittenToTheKeyringAndTheLogSaysWhy)
{
    ASSERT_TRUE(m_daemon.start(false, keyrings()));
    const auto store = launch();
    signIn(*store);
    store->keyringChosen();
    EXPECT_TRUE(loggedThat(
        QStringLiteral("it has no default keyring; storing would ask the user to choose a "
                       "password for a new one")))
        << logged().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(loggedThat(dir())) << "the files' place is named";
    EXPECT_EQ(inKeyring(MigratingSecureKeyStore::checkKey()), 0);
    EXPECT_EQ(KeyringDaemon::defaultCollection(), QStringLiteral("/")) << "no keyring was made";
}

// Locked at the launch (a log-in without the keyring's unlock): unlocking would ask the user,
// so the files serve and the keyring is left as it is; what it kept is read once it is
// unlocked, and a sign-out meanwhile is not undone.
TEST_F(KeyringSwitch, AKeyringLockedAtLaunchIsLeftAsItIsAndItsEntriesComeBackOnceUnlocked)
{
    ASSERT_TRUE(m_daemon.start(true, keyrings()));
    signIn(*launch());
    ASSERT_TRUE(KeyringDaemon::lockLogin());
    {
        const auto locked = launch();
        EXPECT_EQ(locked->read(QStringLiteral("user")), std::nullopt);
        EXPECT_TRUE(locked->write(QStringLiteral("nodes"), QStringLiteral("enc:nodes")));
        EXPECT_TRUE(locked->remove(QStringLiteral("password")));
        EXPECT_FALSE(locked->keyringChosen());
    }
    EXPECT_TRUE(loggedThat(QStringLiteral("is locked; storing would ask the user to unlock it")))
        << logged().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(inKeyring(QStringLiteral("password")), 1) << "the locked keyring was not touched";

    // The next session unlocks it.
    ASSERT_TRUE(m_daemon.stop());
    ASSERT_TRUE(m_daemon.start(true, keyrings()));
    const auto unlocked = launch();
    EXPECT_EQ(unlocked->read(QStringLiteral("user")), QStringLiteral("enc:user-record"));
    EXPECT_EQ(unlocked->read(QStringLiteral("nodes")), QStringLiteral("enc:nodes"));
    EXPECT_EQ(unlocked->read(QStringLiteral("password")), std::nullopt)
        << "the sign-out is not undone";
    EXPECT_EQ(inKeyring(QStringLiteral("password")), 0);
    EXPECT_TRUE(inFiles().isEmpty()) << inFiles().join(QLatin1Char(',')).toStdString();
}

// ---- entries follow the store that keeps them -------------------------------------------

TEST_F(KeyringSwitch, OnceTheKeyringKeepsEntriesEveryOneMovesIntoItAndLeavesNoCopy)
{
    ASSERT_TRUE(m_daemon.start(false, keyrings()));
    signIn(*launch());
    ASSERT_EQ(inFiles().size(), 3);

    // The next session unlocks a login collection.
    ASSERT_TRUE(m_daemon.stop());
    ASSERT_TRUE(m_daemon.start(true, keyrings()));
    const auto store = launch();
    // One read settles the store: every entry moves, not only the one read.
    EXPECT_EQ(store->read(QStringLiteral("user")), QStringLiteral("enc:user-record"));
    EXPECT_TRUE(inFiles().isEmpty()) << inFiles().join(QLatin1Char(',')).toStdString();
    for (const auto &[key, value] : kSignIn)
        EXPECT_EQ(inKeyring(key), 1) << key.toStdString();
    EXPECT_TRUE(loggedThat(QStringLiteral("3 moved into it")))
        << logged().join(QLatin1Char('\n')).toStdString();
    expectSignedIn(*launch());
}

TEST_F(KeyringSwitch, AWriteTheLockedKeyringRefusesGoesToTheFilesAndMovesBackOnceItIsUnlocked)
{
    ASSERT_TRUE(m_daemon.start(true, keyrings()));
    const auto store = launch();
    signIn(*store);
    ASSERT_TRUE(inFiles().isEmpty());

    // Locked while the app runs: no one can answer the unlock prompt here.
    ASSERT_TRUE(KeyringDaemon::lockLogin());
    EXPECT_TRUE(store->write(QStringLiteral("user"), QStringLiteral("enc:renewed")))
        << "the files took it in the same call";
    EXPECT_EQ(inFiles(), QStringList{QStringLiteral("user")});
    EXPECT_EQ(store->read(QStringLiteral("user")), QStringLiteral("enc:renewed"))
        << "the files' entry is the newest";
    EXPECT_TRUE(store->remove(QStringLiteral("password")));
    EXPECT_EQ(store->read(QStringLiteral("password")), std::nullopt)
        << "a removal the keyring missed does not bring its copy back";

    // The next session unlocks it again.
    ASSERT_TRUE(m_daemon.stop());
    ASSERT_TRUE(m_daemon.start(true, keyrings()));
    const auto next = launch();
    EXPECT_EQ(next->read(QStringLiteral("user")), QStringLiteral("enc:renewed"));
    EXPECT_EQ(next->read(QStringLiteral("password")), std::nullopt);
    EXPECT_EQ(next->read(QStringLiteral("username")), QStringLiteral("enc:alice_b"));
    EXPECT_TRUE(inFiles().isEmpty()) << inFiles().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(inKeyring(QStringLiteral("password")), 0);
    EXPECT_EQ(inKeyring(QStringLiteral("user")), 1);
}

} // namespace

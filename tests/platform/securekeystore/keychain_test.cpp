// Runs on a private session bus with a GNOME Keyring of its own (with-keyring.sh).
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/securekeystore/keychainsecurekeystore.h"
#include "platform/securekeystore/migratingsecurekeystore.h"
#include "platform/securekeystore/securekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/runtask.h"

using namespace corvalen::platform;
using corvalen::testing::runTask;

namespace {

SecureStoreOptions account(const QString &name)
{
    return SecureStoreOptions{name, SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
}

// Items the Secret Service itself lists for an account and key, asked over D-Bus without
// QtKeychain: what a keyring viewer would show.
int itemsInKeyring(const QString &service, const QString &key)
{
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    QMap<QString, QString> attributes{{QStringLiteral("server"), service},
                                      {QStringLiteral("user"), key}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        ADD_FAILURE() << "SearchItems failed: " << reply.errorMessage().toStdString();
        return -1;
    }
    int count = 0;
    for (const QVariant &list : reply.arguments()) {
        const QDBusArgument arg = list.value<QDBusArgument>();
        QList<QDBusObjectPath> paths;
        arg >> paths;
        count += static_cast<int>(paths.size());
    }
    return count;
}

std::optional<QString> valueOf(SecureKeyStore &store, const QString &key)
{
    const auto read = runTask(store.read(key));
    if (!read || !read->error.ok()) {
        ADD_FAILURE() << "read of " << key.toStdString() << " failed: "
                      << (read ? read->error.message.toStdString() : std::string("timeout"));
        return std::nullopt;
    }
    return read->value;
}

class KeychainTest : public ::testing::Test {
protected:
    // A fresh account per test, so that tests never see each other's entries.
    void SetUp() override
    {
        static int serial = 0;
        m_options = account(QStringLiteral("corvalen_test_%1_app_config_service").arg(++serial));
    }
    QString dir() const { return m_tmp.filePath(QStringLiteral("securestore")); }

    QTemporaryDir m_tmp;
    SecureStoreOptions m_options;
};

TEST_F(KeychainTest, SessionHasARunningSecretServiceAndTheFactoryChoosesIt)
{
    ASSERT_EQ(secretServiceOnSessionBus(), SecretService::Running)
        << "the keyring of with-keyring.sh is not on the session bus";
    Settings::instance().setForTesting("secure_store_dir", dir().toStdString());
    const auto store = createSecureKeyStore(m_options);
    auto *migrating = dynamic_cast<MigratingSecureKeyStore *>(store.get());
    ASSERT_TRUE(migrating);
    EXPECT_TRUE(dynamic_cast<KeychainSecureKeyStore *>(migrating->keyring().get()));
    EXPECT_TRUE(dynamic_cast<FileSecureKeyStore *>(migrating->files().get()));
    EXPECT_EQ(runTask(migrating->keyringChosen()), true)
        << "the unlocked keyring keeps the check entry";

    ASSERT_TRUE(runTask(store->write(QStringLiteral("user"), QStringLiteral("stored form")))->ok());
    EXPECT_EQ(itemsInKeyring(m_options.account, QStringLiteral("user")), 1);
    EXPECT_FALSE(QFileInfo::exists(dir() + QStringLiteral("/") + m_options.account +
                                   QStringLiteral(".json")))
        << "nothing goes to the files while the keyring runs";
    Settings::instance().clearForTesting();
}

TEST_F(KeychainTest, WriteReadReplaceRemove)
{
    KeychainSecureKeyStore store(m_options);
    EXPECT_EQ(valueOf(store, QStringLiteral("password")), std::nullopt);

    const QString big = QString(200000, QLatin1Char('x')) + QStringLiteral("é✓");
    ASSERT_TRUE(runTask(store.write(QStringLiteral("password"), QStringLiteral("first")))->ok());
    ASSERT_TRUE(runTask(store.write(QStringLiteral("password"), QStringLiteral("second")))->ok());
    ASSERT_TRUE(runTask(store.write(QStringLiteral("nodes"), big))->ok());
    EXPECT_EQ(itemsInKeyring(m_options.account, QStringLiteral("password")), 1)
        << "a write replaces the entry";

    // A new store over the same account (a restart) finds the same entries.
    KeychainSecureKeyStore again(m_options);
    EXPECT_EQ(valueOf(again, QStringLiteral("password")), QStringLiteral("second"));
    EXPECT_EQ(valueOf(again, QStringLiteral("nodes")), big);

    KeychainSecureKeyStore other(account(m_options.account + QStringLiteral("_other")));
    EXPECT_EQ(valueOf(other, QStringLiteral("password")), std::nullopt) << "accounts are separate";

    EXPECT_TRUE(runTask(again.remove(QStringLiteral("password")))->ok());
    EXPECT_TRUE(runTask(again.remove(QStringLiteral("never stored")))->ok());
    EXPECT_EQ(valueOf(store, QStringLiteral("password")), std::nullopt);
    EXPECT_EQ(itemsInKeyring(m_options.account, QStringLiteral("password")), 0);
}

// The keys are listed from the service itself, as QtKeychain files them.
TEST_F(KeychainTest, ListsTheKeysOfTheAccountOnly)
{
    KeychainSecureKeyStore store(m_options);
    KeychainSecureKeyStore other(account(m_options.account + QStringLiteral("_other")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("user"), QStringLiteral("u")))->ok());
    ASSERT_TRUE(runTask(store.write(QStringLiteral("password"), QStringLiteral("p")))->ok());
    ASSERT_TRUE(runTask(other.write(QStringLiteral("nodes"), QStringLiteral("n")))->ok());
    const auto listed = runTask(store.keys());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->error.ok()) << listed->error.message.toStdString();
    QStringList keys = listed->keys;
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("password"), QStringLiteral("user")}));
}

// A keyring slower than the wait: the operation reports a failure instead of hanging, and the
// job it left running finishes on its own without harm to the next one.
TEST_F(KeychainTest, OperationThatOverrunsItsWaitFailsAndTheNextOneWorks)
{
    KeychainSecureKeyStore impatient(m_options, std::chrono::milliseconds(1));
    const auto timedOut = runTask(impatient.write(QStringLiteral("k"), QStringLiteral("v")));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->code, SecureStoreError::Code::CannotOpen);
    EXPECT_TRUE(timedOut->message.contains(QStringLiteral("in time")));

    KeychainSecureKeyStore patient(m_options);
    ASSERT_TRUE(runTask(patient.write(QStringLiteral("k"), QStringLiteral("w")))->ok());
    EXPECT_EQ(valueOf(patient, QStringLiteral("k")), QStringLiteral("w"));
}

// One installation across four sessions: files only, then a keyring appears, then it only
// could be started (it is not, nor asked anything), then it runs again. No entry is lost,
// none is left behind, and a sign-out is not undone.
TEST_F(KeychainTest, EntriesFollowTheStoreWhenTheKeyringAppearsAndGoes)
{
    const QString user = QStringLiteral("user");
    const QString password = QStringLiteral("password");
    const QString nodes = QStringLiteral("nodes");
    {
        auto noKeyring = makeSecureKeyStore(SecretService::Absent, dir(), m_options);
        ASSERT_TRUE(runTask(noKeyring->write(user, QStringLiteral("u1")))->ok());
        ASSERT_TRUE(runTask(noKeyring->write(password, QStringLiteral("p1")))->ok());
    }
    FileSecureKeyStore files(dir(), m_options);
    KeychainSecureKeyStore keyring(m_options);
    EXPECT_EQ(itemsInKeyring(m_options.account, user), 0);

    // The keyring appears: at the first operation every entry moves into it, not only the
    // one asked for.
    {
        auto withKeyring = makeSecureKeyStore(SecretService::Running, dir(), m_options);
        EXPECT_EQ(valueOf(*withKeyring, user), QStringLiteral("u1"));
        EXPECT_EQ(valueOf(keyring, user), QStringLiteral("u1"));
        EXPECT_EQ(valueOf(keyring, password), QStringLiteral("p1"));
        EXPECT_EQ(valueOf(files, user), std::nullopt) << "moved, not copied";
        EXPECT_EQ(valueOf(files, password), std::nullopt);
        ASSERT_TRUE(runTask(withKeyring->write(password, QStringLiteral("p2")))->ok());
        EXPECT_EQ(valueOf(files, password), std::nullopt);
        EXPECT_EQ(valueOf(*withKeyring, password), QStringLiteral("p2"));
    }

    // A session whose keyring could only be started: the files serve, what the keyring kept
    // stays there untouched, and the sign-out is noted for it.
    {
        auto notStarted = makeSecureKeyStore(SecretService::Activatable, dir(), m_options);
        EXPECT_EQ(valueOf(*notStarted, password), std::nullopt);
        ASSERT_TRUE(runTask(notStarted->write(nodes, QStringLiteral("n1")))->ok());
        ASSERT_TRUE(runTask(notStarted->remove(user))->ok());
        EXPECT_EQ(valueOf(*notStarted, user), std::nullopt);
        EXPECT_EQ(itemsInKeyring(m_options.account, password), 1);
        EXPECT_EQ(itemsInKeyring(m_options.account, user), 1);
        EXPECT_EQ(valueOf(files, nodes), QStringLiteral("n1"));
    }

    // It runs again: the removal reaches it, the files' entries move in, the rest is there.
    {
        auto again = makeSecureKeyStore(SecretService::Running, dir(), m_options);
        EXPECT_EQ(valueOf(*again, user), std::nullopt) << "a sign-out is not undone";
        EXPECT_EQ(valueOf(*again, password), QStringLiteral("p2"));
        EXPECT_EQ(valueOf(*again, nodes), QStringLiteral("n1"));
        EXPECT_EQ(itemsInKeyring(m_options.account, user), 0);
        EXPECT_EQ(itemsInKeyring(m_options.account, nodes), 1);
        EXPECT_EQ(runTask(files.keys())->keys, QStringList()) << "nothing left in the files";
    }
}

} // namespace

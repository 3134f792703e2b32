// The store the app chooses on a session bus of its own (with-private-bus.sh), with a Secret
// Service stand-in that takes every call and answers none: once only startable, once
// running. The one the bus could start is never started; the running one holds nothing up
// past the first-answer limit.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/securekeystore/migratingsecurekeystore.h"
#include "platform/securekeystore/securekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"

using namespace corvalen::platform;
using corvalen::testing::binDir;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

QStringList &storeMessages()
{
    static QStringList messages;
    return messages;
}

void keepStoreMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    storeMessages().append(message);
}

bool activatable()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.arguments().value(0).toStringList().contains(kSecrets);
}

class SilentSecretService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("CORVALEN_BUS_SERVICES"))
            << "runs under with-private-bus.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        storeMessages().clear();
        m_previous = qInstallMessageHandler(keepStoreMessage);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            m_service.waitForFinished(5000);
        }
        QFile::remove(serviceFile());
    }

    QString record() const { return m_tmp.filePath(QStringLiteral("secretservice.jsonl")); }
    QString serviceFile() const
    {
        return qEnvironmentVariable("CORVALEN_BUS_SERVICES") +
               QStringLiteral("/org.freedesktop.secrets.service");
    }
    QString standIn() const { return binDir() + QStringLiteral("/secretservice-standin"); }
    SecureStoreOptions options() const
    {
        return SecureStoreOptions{QStringLiteral("corvalen_app_config_service"),
                                  SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
    }
    bool logged(const QString &text) const
    {
        return std::any_of(storeMessages().cbegin(), storeMessages().cend(),
                           [&](const QString &m) { return m.contains(text); });
    }

    QTemporaryDir m_tmp;
    QProcess m_service;
    QtMessageHandler m_previous = nullptr;
};

// Started, it would have no unlocked keyring, and the desktop would ask the user for a new
// keyring's password: the store never starts it, nor makes a call that would.
TEST_F(SilentSecretService, OneTheBusCouldStartIsNeverStartedAndTheFilesServe)
{
    QFile file(serviceFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 %3\n")
                   .arg(kSecrets, standIn(), record())
                   .toUtf8());
    file.close();
    ASSERT_TRUE(waitUntil(&activatable)) << "the bus reads its service folder";

    Settings::instance().setForTesting("secure_store_dir",
                                       m_tmp.filePath(QStringLiteral("store")).toStdString());
    EXPECT_EQ(secretServiceOnSessionBus(), SecretService::Activatable);
    const auto store = createSecureKeyStore(options());
    ASSERT_TRUE(runTask(store->write(QStringLiteral("user"), QStringLiteral("u")),
                        std::chrono::seconds(10)));
    EXPECT_EQ(runTask(store->read(QStringLiteral("user")))->value, QStringLiteral("u"));
    EXPECT_TRUE(runTask(store->remove(QStringLiteral("user")))->ok());
    EXPECT_EQ(runTask(store->read(QStringLiteral("user")))->value, std::nullopt);
    Settings::instance().clearForTesting();

    EXPECT_FALSE(QFile::exists(record())) << "the Secret Service was started";
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecrets));
    EXPECT_TRUE(logged(QStringLiteral("the one the session bus could start is not started")));
}

// Running but answering nothing (stuck, or behind a prompt nobody sees): the first
// operation ends with the files once the first-answer limit has passed, with one line.
TEST_F(SilentSecretService, ARunningOneThatNeverAnswersHoldsTheStoreUpForItsLimitOnly)
{
    m_service.start(standIn(), {record()});
    ASSERT_TRUE(m_service.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([]() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecrets).value();
    }));
    ASSERT_EQ(secretServiceOnSessionBus(), SecretService::Running);

    const auto store = makeSecureKeyStore(SecretService::Running,
                                          m_tmp.filePath(QStringLiteral("store")), options());
    QElapsedTimer clock;
    clock.start();
    const auto written = runTask(store->write(QStringLiteral("user"), QStringLiteral("u")),
                                 std::chrono::seconds(20));
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->ok()) << written->message.toStdString();
    EXPECT_GE(elapsed, MigratingSecureKeyStore::kFirstAnswerLimit.count() * 9 / 10);
    EXPECT_LT(elapsed, 2 * MigratingSecureKeyStore::kFirstAnswerLimit.count())
        << "one limit for all its answers";
    EXPECT_EQ(std::count_if(storeMessages().cbegin(), storeMessages().cend(),
                            [](const QString &m) {
                                return m.contains(QStringLiteral("did not answer within 3000 ms"));
                            }),
              1)
        << storeMessages().join(u'\n').toStdString();

    // Not asked again in this run: the next operations take no time of it.
    clock.restart();
    EXPECT_EQ(runTask(store->read(QStringLiteral("user")))->value, QStringLiteral("u"));
    EXPECT_TRUE(runTask(store->remove(QStringLiteral("user")))->ok());
    EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace

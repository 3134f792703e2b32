// The built bundle on a session bus of its own (with-private-bus.sh) whose Secret Service
// never answers: once one the bus could start, once one already running. Either way the
// first screen comes as it does without a keyring; the one the bus could start is never
// started, and the running one costs the store its first-answer limit once, after the first
// screen, never before it.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kTimedOut = QStringLiteral("did not answer within");

struct SilentRow {
    const char *name;
    bool running;       // started by the test before the app; otherwise only startable
    const char *logged; // the store's line says why the files hold the entries
};

class SilentKeyringEndToEnd : public ::testing::TestWithParam<SilentRow> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("CORVALEN_BUS_SERVICES"))
            << "runs under with-private-bus.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_TRUE(m_tmp.isValid());
        m_demo = std::make_unique<corvalen::demo::DemoService>();
        ASSERT_NE(m_demo->listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo->baseUrl());
        ASSERT_TRUE(m_home->isValid());
    }
    void TearDown() override
    {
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
    static bool registered()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecrets).value();
    }

    QTemporaryDir m_tmp;
    QProcess m_service;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    std::unique_ptr<CorvalenHome> m_home;
};

TEST_P(SilentKeyringEndToEnd, TheFirstScreenComesFirstAndTheStoreEndsWithTheFiles)
{
    const SilentRow &row = GetParam();
    if (row.running) {
        m_service.start(standIn(), {record()});
        ASSERT_TRUE(m_service.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(&registered));
    } else {
        QFile file(serviceFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 %3\n")
                       .arg(kSecrets, standIn(), record())
                       .toUtf8());
        file.close();
    }

    CorvalenProcess app(*m_home);
    QProcessEnvironment env = m_home->environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("*.debug=false;default.info=true"));
    app.process().setProcessEnvironment(env);
    app.start();

    // When each first shows: the first screen's marker, and the store's line.
    QElapsedTimer clock;
    clock.start();
    qint64 screenAt = -1;
    qint64 storeAt = -1;
    const QString storeLine =
        QStringLiteral("secure key store corvalen_app_config_service: the files in");
    ASSERT_TRUE(waitUntil(
        [&]() {
            if (screenAt < 0 && m_home->logMessages().contains(QStringLiteral("r()e")))
                screenAt = clock.elapsed();
            if (storeAt < 0 && app.output().contains(storeLine))
                storeAt = clock.elapsed();
            return (screenAt >= 0 && storeAt >= 0) || !app.isRunning();
        },
        kAppStartLimit))
        << "output:\n"
        << app.output().toStdString();
    ASSERT_GE(screenAt, 0) << app.output().toStdString();
    ASSERT_GE(storeAt, 0) << app.output().toStdString();

    const QString output = app.output();
    EXPECT_TRUE(output.contains(QLatin1String(row.logged))) << output.toStdString();
    if (row.running) {
        EXPECT_LT(screenAt, storeAt) << "the first screen waited on the keyring";
        EXPECT_EQ(output.count(kTimedOut), 1) << output.toStdString();
    } else {
        EXPECT_EQ(output.count(kTimedOut), 0) << output.toStdString();
        EXPECT_FALSE(QFile::exists(record())) << "the Secret Service was started";
        EXPECT_FALSE(registered());
    }
    app.process().terminate();
    EXPECT_TRUE(app.waitForExit(kQuickExitLimit));
}

INSTANTIATE_TEST_SUITE_P(Rows, SilentKeyringEndToEnd,
                         ::testing::Values(SilentRow{"Startable", false,
                                                     "the one the bus could start is not started"},
                                           SilentRow{"Running", true, "is not used in this run"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

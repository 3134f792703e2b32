#pragma once

// Shared pieces of the VPN, helper and installer tests: stand-in processes, their
// records, a channel pair over one messenger, and plugin set-ups in both modes.

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/vpn/corelibrary.h"
#include "host/vpn/vpnmanager.h"
#include "host/vpn/vpnplugin.h"
#include "platform/tunnel/filetunnelpreferences.h"
#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::testing {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

inline QString binPath(const char *name)
{
    return corvalen::testing::binDir() + QStringLiteral("/") + QLatin1String(name);
}

inline QString coreLibrary()
{
    return corvalen::testing::bundleDir() + QStringLiteral("/Frameworks/libcore.so");
}

// A private folder (mode 0700) that goes away with the test.
class PrivateDir {
public:
    PrivateDir()
    {
        m_dir.setAutoRemove(true);
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
    }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

inline QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The JSON lines a stand-in wrote.
inline std::vector<json> readRecord(const QString &path)
{
    std::vector<json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        auto entry = json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (!entry.is_discarded())
            lines.push_back(std::move(entry));
    }
    return lines;
}

// The recorded helper calls (method names), in order, after `from` lines.
inline std::vector<std::string> helperMethods(const QString &record, size_t from = 0)
{
    std::vector<std::string> out;
    const auto lines = readRecord(record);
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].contains("method"))
            out.push_back(lines[i]["method"].get<std::string>());
    return out;
}

inline std::vector<json> helperCalls(const QString &record, const std::string &method)
{
    std::vector<json> out;
    for (const auto &line : readRecord(record))
        if (line.value("method", "") == method)
            out.push_back(line);
    return out;
}

inline size_t countEvents(const QString &record, const std::string &event)
{
    size_t n = 0;
    for (const auto &line : readRecord(record))
        if (line.value("event", "") == event)
            ++n;
    return n;
}

// A stand-in program, stopped with the test. start() waits for its "started" record.
class StandIn {
public:
    StandIn(QString program, QStringList arguments, QString record)
        : m_program(std::move(program))
        , m_arguments(std::move(arguments))
        , m_record(std::move(record))
    {}
    ~StandIn() { stop(); }

    bool start()
    {
        const size_t before = countEvents(m_record, "started");
        m_process.setProgram(m_program);
        m_process.setArguments(m_arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test that dies takes its stand-ins with it.
        m_process.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        return waitUntil([&]() { return countEvents(m_record, "started") > before; }, 10s);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    QProcess &process() { return m_process; }

private:
    QString m_program;
    QStringList m_arguments;
    QString m_record;
    QProcess m_process;
};

// The app's end and the host's end of one channel over an in-process messenger.
class ChannelPair {
public:
    ChannelPair(const QString &name, toolkit::MethodCallDelegate *delegate)
        : m_host(&m_messenger, name)
        , m_app(&m_messenger, name)
    {
        m_host.setMethodCallDelegate(delegate);
    }
    ~ChannelPair() { m_host.setMethodCallDelegate(nullptr); }

    toolkit::MethodResponse call(const QString &method, const QVariant &arguments = {},
                                 std::chrono::milliseconds watchdog = 20s)
    {
        auto response = runTask(m_app.invokeMethod(method, arguments), watchdog);
        return response.value_or(toolkit::MethodResponse::error(QStringLiteral("watchdog")));
    }
    toolkit::MethodChannel &app() { return m_app; }

private:
    toolkit::LocalBinaryMessenger m_messenger;
    toolkit::MethodChannel m_host;
    toolkit::MethodChannel m_app;
};

inline QVariantMap texts(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs)
        map.insert(QLatin1String(key), QString::fromUtf8(value));
    return map;
}

// Short waits for tests; the named defaults are checked separately.
// Standard output of this process from its making until the first waitFor() (the host's
// own lines go there).
class CapturedStdout {
public:
    CapturedStdout() { ::testing::internal::CaptureStdout(); }
    ~CapturedStdout()
    {
        if (!m_ended)
            ::testing::internal::GetCapturedStdout();
    }
    CapturedStdout(const CapturedStdout &) = delete;
    CapturedStdout &operator=(const CapturedStdout &) = delete;

    // Waits until `line` was written, then ends the capture.
    ::testing::AssertionResult waitFor(const std::string &line,
                                       std::chrono::milliseconds limit = 8s)
    {
        // The capture sends standard output to a file of its own, readable as it grows.
        const auto written = []() {
            std::ifstream file("/proc/self/fd/1");
            return std::string(std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>());
        };
        const bool seen =
            waitUntil([&]() { return written().find(line) != std::string::npos; }, limit);
        m_ended = true;
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (seen)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line << "\" in: " << out;
    }

private:
    bool m_ended = false;
};

inline host::VPNPluginTimings shortTimings()
{
    host::VPNPluginTimings t;
    t.status = 200ms;
    t.call = 400ms;
    t.reconnect = 300ms;
    t.versionCheck = 400ms;
    t.quitStop = 400ms;
    return t;
}

// A helper-mode world: a socket folder of our own, a tools folder with the tool "installed",
// and a helper stand-in (not started until asked).
class HelperWorld {
public:
    HelperWorld()
    {
        QDir().mkpath(socketDir());
        ::chmod(QFile::encodeName(socketDir()).constData(), 0700);
        QDir().mkpath(toolsDir());
    }

    QString socketDir() const { return m_dir.file(QStringLiteral("run")); }
    QString socket() const { return socketDir() + QStringLiteral("/helper.sock"); }
    QString toolsDir() const { return m_dir.file(QStringLiteral("tools")); }
    QString record() const { return m_dir.file(QStringLiteral("helper.jsonl")); }
    QString authLog() const { return m_dir.file(QStringLiteral("auth.log")); }
    QString path(const QString &name) const { return m_dir.file(name); }

    // Marks the helper as installed, the tool and the root side's core library (the
    // connector then never tries to install it).
    void installTool()
    {
        for (const auto &[from, to] : {std::pair{binPath("helper-standin"), setup().toolPath()},
                                       std::pair{coreLibrary(), setup().corePath()}}) {
            QFile::remove(to);
            QFile::copy(from, to);
            QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    // What every helper call carries first: the installed copy, never the bundle's.
    std::string helperCore() const { return setup().corePath().toStdString(); }

    // An authorisation command that records its arguments and then runs them, or declines.
    QString fakeAuthorization(bool allow)
    {
        const QString script =
            m_dir.file(allow ? QStringLiteral("auth-allow") : QStringLiteral("auth-deny"));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        const QByteArray body =
            allow ? QByteArrayLiteral("exec \"$@\"\n") : QByteArrayLiteral("exit 126\n");
        file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + authLog().toUtf8() + "'\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    host::HelperSetup setup() const
    {
        host::HelperSetup s;
        s.socketPath = socket();
        s.toolsDir = toolsDir();
        s.authorizationCommand = m_authorization;
        s.helperUid = ::getuid();
        s.bundledTool = binPath("helper-standin");
        s.bundledCore = coreLibrary();
        return s;
    }
    void setAuthorization(const QString &command) { m_authorization = command; }

    QStringList helperArguments(const QStringList &extra = {}) const
    {
        return QStringList{QStringLiteral("--socket"),     socket(),
                           QStringLiteral("--record"),     record(),
                           QStringLiteral("--client-uid"), QString::number(::getuid())} +
               extra;
    }

    std::unique_ptr<StandIn> startHelper(const QStringList &extra = {})
    {
        auto helper =
            std::make_unique<StandIn>(binPath("helper-standin"), helperArguments(extra), record());
        EXPECT_TRUE(helper->start());
        return helper;
    }

    host::VPNPluginConfig pluginConfig(const QString &bld = QStringLiteral("1")) const
    {
        host::VPNPluginConfig config;
        config.hasPacketTunnel = false;
        config.dylib = setup().corePath();
        config.xpcService = {QStringLiteral("1.0.0"), bld};
        config.helper = setup();
        config.vpn = std::make_shared<host::VPNManager>(
            std::make_shared<platform::FileTunnelPreferences>(
                m_dir.file(QStringLiteral("profiles.json")),
                m_dir.file(QStringLiteral("none.sock"))),
            std::make_shared<host::CoreLibrary>(coreLibrary()), QStringLiteral("com.corvalen.mac"));
        config.timings = shortTimings();
        return config;
    }

private:
    PrivateDir m_dir;
    QString m_authorization = QStringLiteral("/nonexistent/authorize");
};

// A packet-tunnel world: a profiles file and an extension stand-in on a socket of its own.
class TunnelWorld {
public:
    QString profiles() const { return m_dir.file(QStringLiteral("config/tunnel-profiles.json")); }
    QString socket() const { return m_dir.file(QStringLiteral("extension.sock")); }
    QString record() const { return m_dir.file(QStringLiteral("extension.jsonl")); }

    std::unique_ptr<StandIn> startExtension(const QStringList &extra = {})
    {
        auto extension =
            std::make_unique<StandIn>(binPath("packettunnel-standin"),
                                      QStringList{QStringLiteral("--socket"), socket(),
                                                  QStringLiteral("--record"), record()} +
                                          extra,
                                      record());
        EXPECT_TRUE(extension->start());
        return extension;
    }

    std::shared_ptr<platform::FileTunnelPreferences> preferences() const
    {
        return std::make_shared<platform::FileTunnelPreferences>(profiles(), socket());
    }

    host::VPNPluginConfig
    pluginConfig(std::shared_ptr<platform::TunnelPreferences> prefs = {}) const
    {
        host::VPNPluginConfig config;
        config.hasPacketTunnel = true;
        config.dylib = coreLibrary();
        config.vpn = std::make_shared<host::VPNManager>(
            prefs ? prefs : preferences(), std::make_shared<host::CoreLibrary>(coreLibrary()),
            QStringLiteral("com.corvalen.mac"));
        config.timings = shortTimings();
        return config;
    }

    // What the extension received, by type ("start", "stop", "message", "status").
    std::vector<json> received(const std::string &type) const
    {
        std::vector<json> out;
        for (const auto &line : readRecord(record()))
            if (line.contains("received") && line["received"].value("type", "") == type)
                out.push_back(line["received"]);
        return out;
    }

    QString path(const QString &name) const { return m_dir.file(name); }

private:
    PrivateDir m_dir;
};

// Counts the warnings that name a double or a missing answer to a channel call, from
// any thread, while it lives.
class AnswerWarnings {
public:
    AnswerWarnings()
    {
        s_count = 0;
        m_previous = qInstallMessageHandler(&AnswerWarnings::handle);
    }
    ~AnswerWarnings() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count.load(); }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (message.contains(QLatin1String("second answer")) ||
            message.contains(QLatin1String("never answered")))
            ++s_count;
    }
    static inline std::atomic_int s_count{0};
    QtMessageHandler m_previous = nullptr;
};

} // namespace corvalen::testing

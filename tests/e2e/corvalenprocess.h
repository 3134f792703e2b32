#pragma once

#include <chrono>
#include <csignal>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "tests/support/buildpaths.h"
#include "tests/support/runtask.h"

#include <sys/prctl.h>

namespace corvalen::testing {

// How long the app may take to reach a point of its start-up in a debug build.
inline constexpr std::chrono::milliseconds kAppStartLimit{30000};
// How long a launch that should end at once may take.
inline constexpr std::chrono::milliseconds kQuickExitLimit{5000};

// The JSON lines of a record file (a request record, analytics.jsonl, a stand-in's record);
// unreadable lines are skipped, a missing file gives none.
inline std::vector<nlohmann::ordered_json> jsonLines(const QString &path)
{
    std::vector<nlohmann::ordered_json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        auto entry = nlohmann::ordered_json::parse(line.constData(), line.constData() + line.size(),
                                                   nullptr, false);
        if (!entry.is_discarded())
            lines.push_back(std::move(entry));
    }
    return lines;
}

// Writes `value` to `path` as indented JSON, atomically; false when that fails.
inline bool writeJson(const QString &path, const nlohmann::ordered_json &value)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::fromStdString(value.dump(2)));
    return file.commit();
}

// A home of its own for runs of the built Corvalen: HOME, the XDG folders and the
// temporary folder all lie in one temporary folder, and the settings point the app at the
// caller's demo service only.
class CorvalenHome {
public:
    explicit CorvalenHome(const QString &apiHost)
    {
        for (const char *sub :
             {"home", "home/.config", "home/.local/share", "home/.cache", "run", "tmp"})
            QDir().mkpath(m_root.filePath(QLatin1String(sub)));
        QFile::setPermissions(m_root.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                          QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner);
        nlohmann::ordered_json settings = {
            {"api_hosts", {apiHost.toStdString()}},
            {"pointer_pages", nlohmann::ordered_json::array()},
            {"channel_default_hosts", nlohmann::ordered_json::object()},
        };
        QSaveFile file(settingsPath());
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(settings.dump(2)));
        file.commit();
    }

    bool isValid() const { return m_root.isValid(); }
    QString path(const char *sub) const { return m_root.filePath(QLatin1String(sub)); }
    QString settingsPath() const { return m_root.filePath(QStringLiteral("settings.json")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("home/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("home/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path("home/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        env.insert(QStringLiteral("CORVALEN_SETTINGS"), settingsPath());
        env.remove(QStringLiteral("CORVALEN_BUNDLE_DIR"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // The first "logs.txt" anywhere in this home; empty when there is none yet.
    QString logFile() const
    {
        QDirIterator it(m_root.path(), {QStringLiteral("logs.txt")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // The messages of the framed log entries, in order.
    QStringList logMessages() const
    {
        const QString path = logFile();
        if (path.isEmpty())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression messageLine(QStringLiteral("^│ \\S+ (.*)$"));
        QStringList messages;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (const QString &line : lines) {
            const auto match = messageLine.match(line);
            if (match.hasMatch())
                messages.append(match.captured(1));
        }
        return messages;
    }

private:
    QTemporaryDir m_root;
};

// One run of the bundle's Corvalen, its standard output and error collected together.
class CorvalenProcess {
public:
    explicit CorvalenProcess(const CorvalenHome &home)
    {
        m_process.setProcessEnvironment(home.environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~CorvalenProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(int(kQuickExitLimit.count()));
        }
    }
    CorvalenProcess(const CorvalenProcess &) = delete;
    CorvalenProcess &operator=(const CorvalenProcess &) = delete;

    static QString executable()
    {
        return corvalen::testing::bundleDir() + QStringLiteral("/Corvalen");
    }

    void start(const QStringList &arguments = {}) { m_process.start(executable(), arguments); }

    QString output()
    {
        m_output += m_process.readAll();
        return QString::fromUtf8(m_output);
    }
    bool waitForOutput(const QString &text, std::chrono::milliseconds limit = kAppStartLimit)
    {
        return waitUntil([&]() { return output().contains(text) || !isRunning(); }, limit) &&
               output().contains(text);
    }
    bool waitForExit(std::chrono::milliseconds limit = kAppStartLimit)
    {
        return waitUntil([&]() { return !isRunning(); }, limit);
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The packet-tunnel stand-in serving one home: the home's settings point the host's tunnel
// socket, its profiles and the preferences into the home's "run" folder, and the stand-in
// listens there, recording what it receives in "extension.jsonl".
class StandInExtension {
public:
    ~StandInExtension()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    // The path of `name` in the home's "run" folder.
    static QString runPath(const CorvalenHome &home, const char *name)
    {
        return home.path("run") + QLatin1Char('/') + QLatin1String(name);
    }

    // False when the settings could not be rewritten or the stand-in did not come up.
    bool start(const CorvalenHome &home)
    {
        QFile settingsFile(home.settingsPath());
        if (!settingsFile.open(QIODevice::ReadOnly))
            return false;
        auto settings =
            nlohmann::ordered_json::parse(settingsFile.readAll().toStdString(), nullptr, false);
        settingsFile.close();
        if (!settings.is_object())
            return false;
        settings["packet_tunnel_socket"] = runPath(home, "extension.sock").toStdString();
        settings["tunnel_profiles_file"] = runPath(home, "profiles.json").toStdString();
        settings["preferences_file"] = runPath(home, "preferences.json").toStdString();
        if (!writeJson(home.settingsPath(), settings))
            return false;
        const QString record = runPath(home, "extension.jsonl");
        m_process.setProgram(corvalen::testing::binDir() + QStringLiteral("/packettunnel-standin"));
        m_process.setArguments({QStringLiteral("--socket"), runPath(home, "extension.sock"),
                                QStringLiteral("--record"), record});
        m_process.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        return m_process.waitForStarted(5000) &&
               waitUntil([&]() { return !jsonLines(record).empty(); });
    }

private:
    QProcess m_process;
};

} // namespace corvalen::testing

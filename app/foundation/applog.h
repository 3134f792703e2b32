#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTime>
#include <QVariant>

namespace corvalen::app {

// Whether this is a development build (the CMake setting CORVALEN_DEVELOPMENT_BUILD; by
// default the Debug configuration). Only development builds keep debug log entries.
bool isDevelopmentBuild();

// The production filter passes every entry; the development filter only in development
// builds.
enum class LogFilter { Production, Development };

// The framed text of one entry (every line ends with "\n"):
//   ┌───…  (119 rules)
//   │ 14:03:07.412 (+0:00:00.012345)
//   ├┄┄┄…  (119)
//   │ 🐛 <each line of the message>
//   └───…  (119)
// A map or list message is written as JSON indented by two blanks. Secrets are redacted
// (redactSecrets) before framing.
QString formatLogEntry(const QVariant &message, QTime localTime,
                       std::chrono::microseconds sinceOpened);

// The one log file of the process, emptied when opened. Mode 0600; a symbolic link or a
// foreign file at the path is refused (reported on standard error, entries dropped), and
// so is an empty path. Written as UTF-8, flushed after each entry (small blocking writes
// on the caller's thread). Main thread only.
class LogFile final {
public:
    explicit LogFile(QString path);
    Q_DISABLE_COPY_MOVE(LogFile)

    const QString &path() const { return m_path; }
    bool isOpen() const { return m_file.isOpen(); }
    void write(const QVariant &message);

private:
    QString m_path;
    QFile m_file;
    QElapsedTimer m_sinceOpened;
};

// A logger: a filter in front of the shared log file.
class AppLogger final {
public:
    AppLogger(LogFilter filter, std::shared_ptr<LogFile> file,
              bool developmentBuild = isDevelopmentBuild());
    Q_DISABLE_COPY_MOVE(AppLogger)

    bool passes() const;
    void log(const QVariant &message);

private:
    LogFilter m_filter;
    std::shared_ptr<LogFile> m_file;
    bool m_developmentBuild;
};

// The application-support folder (created with mode 0700 when missing, tightened to it
// otherwise), or nullopt when there is none or it cannot be made private.
// Looked up once by the registry; tests may replace the lookup.
std::optional<QString> lookUpAppSupportDir();
void setAppSupportDirLookupForTesting(std::optional<QString> (*lookup)());

// The folder found by the registry; nullopt until then or when the lookup failed.
std::optional<QString> appSupportDir();
void setAppSupportDir(std::optional<QString> dir);

// The folder of the log file and the analytics file: the app support folder, else a
// private folder (0700, made once per run with a random name) in the temporary folder,
// else the empty text (nothing is written then).
QString appLogDir();
// "<appLogDir>/logs.txt", or the empty text without a folder.
QString appLogFile();

// Creates the production and the debug logger over a freshly emptied log file, unless they
// exist already (later calls do nothing). `developmentBuild` decides whether the debug
// logger keeps its entries.
void createAppLoggers(bool developmentBuild = isDevelopmentBuild());
bool appLoggersCreated();
// Tests: drops both loggers so that the next createAppLoggers() opens the file again.
void resetAppLoggersForTesting();

// The production log keeps every entry; the debug log only in development builds. Before
// the loggers exist entries are lost. Neither ever fails nor throws.
void prodLog(const QString &message);
void prodLog(const QVariant &message);
void debugLog(const QString &message);
void debugLog(const QVariant &message);

// Replaces secrets with "***": in texts, the values after the names of tokens, passwords,
// verification codes, authorisations and secrets (JSON members, key=value and key: value
// forms, "Bearer" values; a value in brackets goes whole, up to its balanced end), and
// the whole inside of a user record's text form ("User {***}", "UserRecord(***)"); in
// maps (at any depth), the values of such keys. Used by the log file and the analytics
// file alike.
QString redactSecrets(const QString &text);
QVariant redactSecrets(const QVariant &value);
// Whether a map key names a secret ("token", "password", "code", ...).
bool isSecretKey(const QString &key);

} // namespace corvalen::app

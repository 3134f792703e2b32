#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// A settings file longer than this is refused: it holds a few dozen short values.
inline constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;

// The deployment settings: every address, salt, key, table and path that has a built-in
// default. One JSON object file, named by the environment variable CORVALEN_SETTINGS,
// overrides the defaults key by key. The file is read once, on first use; a missing,
// malformed, too long (kMaxSettingsFileBytes) or too deeply nested file is reported on
// standard error (and by loadError() for the log) and the defaults are used. Values are
// never logged. Main thread only.
class Settings final {
public:
    static Settings &instance();

    // The raw value, or nullopt when the file does not set the key.
    std::optional<nlohmann::ordered_json> value(const char *key) const;

    QString string(const char *key, const QString &fallback) const;
    QStringList stringList(const char *key, const QStringList &fallback) const;
    qint64 integer(const char *key, qint64 fallback) const;
    bool boolean(const char *key, bool fallback) const;

    // Why the file was not used; empty when it was read or none was named.
    const QString &loadError() const { return m_loadError; }
    const QString &path() const { return m_path; }

    // Tests: read another file (empty: none), or set one key in memory.
    void loadFrom(const QString &path);
    void setForTesting(const char *key, nlohmann::ordered_json value);
    void clearForTesting();

private:
    Settings();

    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    QString m_path;
    QString m_loadError;
};

} // namespace corvalen::platform

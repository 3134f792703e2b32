#pragma once

#include "platform/preferences/preferencesstore.h"

namespace corvalen::platform {

// Preferences kept as one JSON object file (member order and value types kept), mode 0600 in
// a folder of mode 0700, replaced atomically on every write so that a crash leaves either
// the old or the new file.
class JsonPreferencesStore final : public PreferencesStore {
public:
    // Reads the file (a missing file is an empty store), after removing what interrupted
    // writes left beside it. Returns nullptr, with `error`, when the folder cannot be made
    // private or the file cannot be read. A file that is not a JSON object, nests deeper
    // than the JSON depth limit, is larger than kMaxFileBytes or is a link is moved aside
    // to "<file>.bad" and the store starts empty.
    static std::shared_ptr<JsonPreferencesStore> open(const QString &filePath, QString *error);

    std::optional<Value> value(const QString &key) const override;
    bool contains(const QString &key) const override;
    QStringList keys() const override;
    bool setValue(const QString &key, Value value) override;
    bool remove(const QString &key) override;
    bool reload() override;
    QString lastError() const override { return m_lastError; }

    const QString &filePath() const { return m_filePath; }

    // Small preferences only: a file beyond this is not one the app wrote.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

private:
    explicit JsonPreferencesStore(QString filePath)
        : m_filePath(std::move(filePath))
    {
    }
    bool readFile(QString *error);
    bool save();

    QString m_filePath;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    QString m_lastError;
};

} // namespace corvalen::platform

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// The app's store of small preferences: text keys to JSON values whose type (text, bool,
// integer, list of texts) is kept as stored. Reads come from an in-memory copy; every write
// updates that copy and goes through to the backing storage at once, blocking briefly.
// Main thread only.
class PreferencesStore {
public:
    using Value = nlohmann::ordered_json;

    virtual ~PreferencesStore() = default;

    virtual std::optional<Value> value(const QString &key) const = 0;
    virtual bool contains(const QString &key) const = 0;
    // Keys in the order they were first stored.
    virtual QStringList keys() const = 0;

    // True when the value reached the backing storage. On false the in-memory copy keeps
    // the new value (the next successful write saves it) and lastError() says why.
    virtual bool setValue(const QString &key, Value value) = 0;
    virtual bool remove(const QString &key) = 0;

    // Re-reads every value from the backing storage into the in-memory copy. False (copy
    // unchanged) when it cannot be read.
    virtual bool reload() = 0;

    virtual QString lastError() const = 0;
};

// Opens the process's preferences store; nullptr when it cannot be opened (then `error`,
// when given, says why). The one place that chooses the implementation: the JSON file of
// preferencesFilePath(), or whatever a test installed with setPreferencesOpener().
using PreferencesOpener = std::function<std::shared_ptr<PreferencesStore>(QString *error)>;
std::shared_ptr<PreferencesStore> openPreferencesStore(QString *error = nullptr);
// Tests: replace the opener; an empty function restores the file store.
void setPreferencesOpener(PreferencesOpener opener);

// The preferences file: the setting "preferences_file", else "preferences.json" in the
// app's config folder.
QString preferencesFilePath();

} // namespace corvalen::platform

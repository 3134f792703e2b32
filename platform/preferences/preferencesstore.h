#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// The app's store of small preferences: text keys to JSON values whose type (text, bool,
// integer, list of texts) is kept as stored. Reads come from an in-memory copy; a write
// updates that copy at once and returns, and the backing storage follows without the
// caller waiting on it: the changes of one event-loop turn reach it together.
// Main thread only.
class PreferencesStore {
public:
    using Value = nlohmann::ordered_json;

    virtual ~PreferencesStore() = default;

    virtual std::optional<Value> value(const QString &key) const = 0;
    virtual bool contains(const QString &key) const = 0;
    // Keys in the order they were first stored.
    virtual QStringList keys() const = 0;

    virtual void setValue(const QString &key, Value value) = 0;
    virtual void remove(const QString &key) = 0;

    // Completes, from the event loop, once the changes made before the call have been
    // written: true when they reached the backing storage, false when that write failed
    // (lastError() says why; the in-memory copy keeps them and the next write carries them).
    // With nothing left to write it completes at once with the last write's outcome.
    virtual QCoro::Task<bool> written() = 0;

    // Re-reads every value from the backing storage into the in-memory copy; call it once
    // written() has completed (a change not yet written is replaced by the stored value).
    // False (copy unchanged) when it cannot be read.
    virtual bool reload() = 0;

    virtual QString lastError() const = 0;

protected:
    // A task that has its answer already.
    static QCoro::Task<bool> answered(bool ok);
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

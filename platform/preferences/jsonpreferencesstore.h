#pragma once

#include <memory>
#include <vector>

#include "platform/preferences/preferencesstore.h"
#include "platform/privatefiles/backgroundwriter.h"
#include "toolkit/async/completer.h"

class QObject;

namespace corvalen::platform {

// Preferences kept as one JSON object file (member order and value types kept), mode 0600 in
// a folder of mode 0700. The changes of one event-loop turn make one write, done on a thread
// of the store's own: the file is replaced atomically (flushed temporary renamed over it), so
// a crash leaves either the old or the new file, never a torn one. Destroying the store
// writes what is still waiting and waits for it.
class JsonPreferencesStore final : public PreferencesStore {
public:
    using WriteFile = detail::BackgroundWriter::WriteFile;

    // Reads the file (a missing file is an empty store), after removing what interrupted
    // writes left beside it. Returns nullptr, with `error`, when the folder cannot be made
    // private or the file cannot be read. A file that is not a JSON object, nests deeper
    // than the JSON depth limit, is larger than kMaxFileBytes or is a link is moved aside
    // to "<file>.bad" and the store starts empty. `write` replaces the atomic file write
    // (tests); it runs on the store's writing thread.
    static std::shared_ptr<JsonPreferencesStore> open(const QString &filePath, QString *error,
                                                      WriteFile write = {});
    ~JsonPreferencesStore() override;
    Q_DISABLE_COPY_MOVE(JsonPreferencesStore)

    std::optional<Value> value(const QString &key) const override;
    bool contains(const QString &key) const override;
    QStringList keys() const override;
    void setValue(const QString &key, Value value) override;
    void remove(const QString &key) override;
    QCoro::Task<bool> written() override;
    bool reload() override;
    QString lastError() const override { return m_lastError; }

    const QString &filePath() const { return m_filePath; }
    // Writes of the file finished so far, failed ones included (tests and benchmarks).
    int writes() const { return m_writes; }

    // Small preferences only: a file beyond this is not one the app wrote.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

private:
    JsonPreferencesStore(QString filePath, WriteFile write);
    bool readFile(QString *error);
    void changed();
    void submit();
    void finished(quint64 generation, const QString &error);

    struct Waiter {
        quint64 generation;
        toolkit::Completer<bool> done;
    };

    QString m_filePath;
    WriteFile m_write;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    QString m_lastError;
    // Changes are numbered; a write carries every change up to its number.
    quint64 m_changes = 0;
    quint64 m_submitted = 0;
    quint64 m_finished = 0;
    bool m_lastWriteOk = true;
    bool m_submitQueued = false;
    int m_writes = 0;
    std::vector<Waiter> m_waiters;
    // The turn's end is queued to this object.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<detail::BackgroundWriter> m_writer;
};

} // namespace corvalen::platform

#pragma once

#include <memory>

#include "platform/preferences/preferencesstore.h"

namespace corvalen::platform {

// Test double: an in-memory store with a scripted "backing storage" (a shared value map
// that survives a new store over the same backing, like a file across restarts), failures
// on demand, and a record of calls. A change reaches the backing (or is denied) at once;
// written() answers false when a change since the last written() was denied.
class FakePreferencesStore final : public PreferencesStore {
public:
    struct Backing {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        bool cannotOpen = false; // the opener returns nullptr
        int denyWrites = 0;      // the next N writes/removals fail with access denied
        bool denyAlways = false; // every write/removal fails
        QStringList calls;       // "set:<key>", "remove:<key>", "reload"
    };

    explicit FakePreferencesStore(std::shared_ptr<Backing> backing);

    // An opener over `backing` for setPreferencesOpener(); honours Backing::cannotOpen.
    static PreferencesOpener opener(std::shared_ptr<Backing> backing);

    std::optional<Value> value(const QString &key) const override;
    bool contains(const QString &key) const override;
    QStringList keys() const override;
    void setValue(const QString &key, Value value) override;
    void remove(const QString &key) override;
    QCoro::Task<bool> written() override;
    bool reload() override;
    QString lastError() const override { return m_lastError; }

    Backing &backing() { return *m_backing; }

private:
    bool deny();

    std::shared_ptr<Backing> m_backing;
    nlohmann::ordered_json m_cache;
    QString m_lastError;
    bool m_denied = false; // since the last written()
};

} // namespace corvalen::platform

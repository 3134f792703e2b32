#pragma once

#include <deque>
#include <map>
#include <memory>

#include <QStringList>

#include "platform/securekeystore/securekeystore.h"
#include "toolkit/async/completer.h"

namespace corvalen::platform {

// Test double: entries kept per account in a shared backing (so a new store over the same
// backing sees what an earlier one wrote, as after a restart), failures on demand, a
// record of calls, and optionally held operations that the test releases one by one.
class FakeSecureKeyStore final : public SecureKeyStore {
public:
    struct Backing {
        std::map<QString, std::map<QString, QString>> accounts; // account -> key -> value
        bool cannotOpen = false;     // every operation fails with CannotOpen
        int denyTimes = 0;           // the next N operations fail with AccessDenied
        bool denyAlways = false;     // every operation fails with AccessDenied
        bool failWrites = false;     // writes and removals fail with Io
        bool failKeys = false;       // listing the keys fails with Io
        int lockedEntries = 0;       // listing the keys reports this many it cannot name
        QString wouldPrompt;         // not empty: readyWithoutPrompt() fails with this text
        QStringList failWritesOf;    // writes of these keys fail with Io
        bool holdOperations = false; // operations wait for release() before they act
        QStringList calls;           // "read:<key>", "write:<key>", "remove:<key>", "keys", "ready"
        int attempts = 0;            // operations started, failed or not
        std::deque<toolkit::Completer<void>> held;

        // Lets the oldest held operation go on; false when none is held.
        bool releaseOldest();
        // Lets the newest held operation go on; false when none is held.
        bool releaseNewest();
    };

    FakeSecureKeyStore(std::shared_ptr<Backing> backing, SecureStoreOptions options);

    // A factory over `backing` for setSecureKeyStoreFactory().
    static SecureKeyStoreFactory factory(std::shared_ptr<Backing> backing);

    SecureStoreOptions options() const override { return m_options; }
    QCoro::Task<SecureStoreRead> read(QString key) override;
    QCoro::Task<SecureStoreError> write(QString key, QString value) override;
    QCoro::Task<SecureStoreError> remove(QString key) override;
    QCoro::Task<SecureStoreKeys> keys() override;
    QCoro::Task<SecureStoreError> readyWithoutPrompt() override;

    std::map<QString, QString> &entries() { return m_backing->accounts[m_options.account]; }

private:
    QCoro::Task<SecureStoreError> begin(QString call, bool changes);

    std::shared_ptr<Backing> m_backing;
    SecureStoreOptions m_options;
};

} // namespace corvalen::platform

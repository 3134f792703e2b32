#pragma once

#include <memory>

#include "platform/securekeystore/securekeystore.h"

namespace corvalen::platform {

namespace detail {
struct MigratingState;
}

// The secure key store of a session that has a Secret Service on its bus: the keyring
// where it truly keeps entries, the files otherwise, and never a loss in between.
//
// At its first operation the store settles, once: with the service running (`service`
// Running) it writes a check entry to the keyring and reads it back; only when that
// works does the keyring hold the entries, and every entry of the files moves into it
// (written, read back, then removed from the files). Otherwise (the write or the read
// failed, or the service was only startable) the files hold them, and every entry the
// keyring still has moves out into the files. It then logs once which store holds the
// account's entries and why (never a value).
//
// Afterwards, with the keyring chosen: a write the keyring refuses goes to the files in
// the same call (and moves back at a later settling, when the keyring works again); a
// read looks at the files first, since an entry there is always the newest; a removal the
// keyring refuses is noted in the files, so that the keyring's copy never comes back.
// With the files chosen, the keyring is asked again only for an entry whose move failed
// and for removals, which reach it too (or are noted). An entry never stays in both stores
// once moved. Operations run one
// at a time, in order. Options are those of the stores. Main thread only; the store may
// be let go while operations run.
class MigratingSecureKeyStore final : public SecureKeyStore {
public:
    // The stores settle on; `files` is the encrypted file store of the same account.
    MigratingSecureKeyStore(std::shared_ptr<SecureKeyStore> keyring, std::shared_ptr<SecureKeyStore> files,
                            SecretService service);
    ~MigratingSecureKeyStore() override;

    SecureStoreOptions options() const override;
    QCoro::Task<SecureStoreRead> read(QString key) override;
    QCoro::Task<SecureStoreError> write(QString key, QString value) override;
    QCoro::Task<SecureStoreError> remove(QString key) override;
    // The keys of both stores.
    QCoro::Task<SecureStoreKeys> keys() override;

    const std::shared_ptr<SecureKeyStore> &keyring() const;
    const std::shared_ptr<SecureKeyStore> &files() const;

    // Settles (at once when done) and tells whether the keyring holds the entries.
    QCoro::Task<bool> keyringChosen();

    // The key of the check entry; never one of the app's.
    static QString checkKey();
    // The key under which the files note the keyring's removals that did not reach it.
    static QString pendingRemovalsKey();

private:
    std::shared_ptr<detail::MigratingState> m_state;
};

} // namespace corvalen::platform

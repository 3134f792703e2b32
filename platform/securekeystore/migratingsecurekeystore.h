#pragma once

#include <chrono>
#include <memory>

#include "platform/securekeystore/securekeystore.h"

namespace corvalen::platform {

namespace detail {
struct MigratingState;
}

// The secure key store of a session with a Secret Service on its bus: the keyring where it
// truly keeps entries, the files otherwise, and never a loss in between.
//
// A service the bus could start but that does not run (`service` Activatable) is never
// asked anything: the files hold the entries, and removals are noted for a launch that
// finds it running, so that what it kept of a signed-out user never comes back.
//
// With the service running, at its first operation the store settles, once, with every answer it
// needs of the keyring within `firstAnswerLimit` in all. It asks whether the keyring can take
// entries without the desktop asking the user anything (readyWithoutPrompt), and lists the
// account's entries there. The keyring holds the entries when it kept some from an earlier launch
// and the files hold none; otherwise only when it keeps a check entry written and read back, and
// then every entry of the files moves into it (written, read back, then removed from the
// files). When the keyring would prompt or does not answer in time, the files hold the
// entries and the keyring is not asked again in this run: what it kept stays there for a
// launch that finds it usable, and removals are noted for then. When it answers but loses
// the check entry, every entry it still gives back moves out into the files. A late answer
// changes nothing. It then logs once which store holds the account's entries and why
// (never a value).
//
// Afterwards, with the keyring chosen: a write the keyring refuses goes to the files in
// the same call (and moves back at a later settling, when the keyring works again); a
// read looks at the files first, since an entry there is always the newest, and asks the
// keyring only for a key it holds (as listed, or written since); a removal the keyring
// refuses is noted in the files, so that the keyring's copy never comes back.
// With the files chosen, the keyring is asked again only for an entry whose move failed
// and for removals, which reach it too (or are noted). An entry never stays in both stores
// once moved. Operations run one at a time, in order. Options are those of the stores.
// Main thread only; the store may be let go while operations run.
class MigratingSecureKeyStore final : public SecureKeyStore {
public:
    // The keyring's first answers, all of them; past it the files serve as when none runs.
    static constexpr std::chrono::milliseconds kFirstAnswerLimit = std::chrono::seconds(3);

    // The stores settle on; `files` is the encrypted file store of the same account.
    MigratingSecureKeyStore(std::shared_ptr<SecureKeyStore> keyring,
                            std::shared_ptr<SecureKeyStore> files,
                            SecretService service = SecretService::Running,
                            std::chrono::milliseconds firstAnswerLimit = kFirstAnswerLimit);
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

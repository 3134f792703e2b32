#pragma once

#include <chrono>

#include "platform/securekeystore/securekeystore.h"

namespace corvalen::platform {

// The secure key store in the desktop's Secret Service (GNOME Keyring, KWallet's service)
// through QtKeychain: one secret per key, filed under the account as its service name.
// Every operation is one QtKeychain job awaited up to the store's timeout; a job that
// outlives it is left to finish and delete itself, its outcome unused. The keys are
// listed over the session bus itself (QtKeychain cannot list): the items whose "server"
// attribute is the account, each key its "user" attribute, as QtKeychain files them; each
// bus call carries the store's timeout and never starts a service that is not running.
// Main thread only.
class KeychainSecureKeyStore final : public SecureKeyStore {
public:
    // A running keyring answers in milliseconds. No wait is meant for the user: a prompt
    // cannot be answered in this time, and the caller keeps the value in the files then.
    static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(5);

    explicit KeychainSecureKeyStore(SecureStoreOptions options,
                                    std::chrono::milliseconds timeout = kTimeout);

    SecureStoreOptions options() const override { return m_options; }
    QCoro::Task<SecureStoreRead> read(QString key) override;
    QCoro::Task<SecureStoreError> write(QString key, QString value) override;
    QCoro::Task<SecureStoreError> remove(QString key) override;
    // Items of a locked collection cannot be named: they are left out, with an error.
    QCoro::Task<SecureStoreKeys> keys() override;
    // Asks the service which collection its "default" alias names (QtKeychain writes there)
    // and whether it is locked. With none, a write would make the desktop ask for a new
    // keyring's password; with a locked one, for the password that unlocks it.
    QCoro::Task<SecureStoreError> readyWithoutPrompt() override;

private:
    SecureStoreOptions m_options;
    std::chrono::milliseconds m_timeout;
};

} // namespace corvalen::platform

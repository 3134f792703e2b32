#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace corvalen::platform {

// When an entry may be read. Kept with the options so that callers state what they ask
// for; the file store on Linux keeps every entry readable only by the user either way.
enum class SecureAccessibility { WhenUnlocked, AfterFirstUnlockThisDeviceOnly };

struct SecureStoreOptions {
    QString account; // the account (service) name entries are kept under
    SecureAccessibility accessibility = SecureAccessibility::WhenUnlocked;
    bool synchronizable = false;

    bool operator==(const SecureStoreOptions &) const = default;
};

// The store's own defaults: the account "corvalen_secure_storage", readable while unlocked.
SecureStoreOptions defaultSecureStoreOptions();

struct SecureStoreError {
    enum class Code {
        None,
        AccessDenied, // the file system refused access to a path; worth retrying at once
        CannotOpen,   // the store's folder or file cannot be created or read
        Corrupt,      // the account's file is not what the store wrote
        Io,           // any other read or write failure
    };
    Code code = Code::None;
    QString message;

    bool ok() const { return code == Code::None; }
    bool isAccessDenied() const { return code == Code::AccessDenied; }
};

struct SecureStoreRead {
    std::optional<QString> value; // nullopt: nothing stored (or an error)
    SecureStoreError error;
};

struct SecureStoreKeys {
    QStringList keys; // what could be listed (all of them when `error` is ok)
    SecureStoreError error;
    // Entries that exist but cannot be named now (a locked keyring): left out of `keys`,
    // with an error. Reading them would ask the user to unlock.
    int locked = 0;
};

// A store of text values by key under one account, for secrets and bulky state that the
// app encrypts itself before handing over. Operations are asynchronous, never throw, and
// report failures as values. Main thread only; the caller keeps the store alive until
// an operation has completed.
class SecureKeyStore {
public:
    virtual ~SecureKeyStore() = default;

    virtual SecureStoreOptions options() const = 0;

    virtual QCoro::Task<SecureStoreRead> read(QString key) = 0;
    // Replaces any earlier value of the key.
    virtual QCoro::Task<SecureStoreError> write(QString key, QString value) = 0;
    // Removing a key that is not stored succeeds.
    virtual QCoro::Task<SecureStoreError> remove(QString key) = 0;
    // The keys stored under the account, in no particular order (moving every entry from
    // one store to another needs them).
    virtual QCoro::Task<SecureStoreKeys> keys() = 0;
    // Whether entries can be written and read back now without the desktop asking the user
    // anything (a keyring with no collection to write to, or a locked one, would ask). Asks
    // only what never prompts. A store that never prompts answers ok at once (the default).
    virtual QCoro::Task<SecureStoreError> readyWithoutPrompt();
};

// Whether the session has a Secret Service (org.freedesktop.secrets): running, or one that
// the session bus would start on first use, or none (no bus, or no such service).
enum class SecretService { Running, Activatable, Absent };

// Asks the session bus itself (never the service, so nothing is started). Blocks on the bus
// for a moment.
SecretService secretServiceOnSessionBus();

// The store for `options` once the session's Secret Service is known: with one on the bus,
// a MigratingSecureKeyStore over it and the files in `dir`, which settles at its first
// operation on the store that truly keeps entries; with none, the files alone. Only a
// running service is asked anything. One the bus could start is left alone, as if there were
// none: a desktop that keeps its secrets there starts it at log-in, so it runs before the app
// does; started by the app, it has no unlocked keyring, and the desktop asks the user to
// choose a password for a new one at every launch. The files hold the entries then; what
// such a keyring kept stays in it for a launch that finds it running, and removals are noted
// for that launch.
std::shared_ptr<SecureKeyStore> makeSecureKeyStore(SecretService service, const QString &dir,
                                                   const SecureStoreOptions &options);

// The one place that chooses the implementation: makeSecureKeyStore() over the Secret
// Service state found on the first call of the process (logged once; each store logs
// where its entries went and why once it has settled, never a value), or whatever a test
// installed with setSecureKeyStoreFactory().
using SecureKeyStoreFactory =
    std::function<std::shared_ptr<SecureKeyStore>(const SecureStoreOptions &)>;
std::shared_ptr<SecureKeyStore> createSecureKeyStore(const SecureStoreOptions &options);
// Tests: replace the factory; an empty function restores the chosen store.
void setSecureKeyStoreFactory(SecureKeyStoreFactory factory);

// The folder of the file store: the setting "secure_store_dir", else "securestore" in the
// app's data folder.
QString secureStoreDir();

} // namespace corvalen::platform

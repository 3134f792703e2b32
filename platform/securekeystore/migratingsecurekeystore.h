#pragma once

#include <memory>

#include "platform/securekeystore/securekeystore.h"

namespace corvalen::platform {

// Keeps the entries in `primary`, the store chosen for this session, and drains `previous`,
// the store an earlier session used: an entry that only `previous` holds is moved over when
// it is first read, and a write or removal also removes the key from `previous`, so that
// an older value can never come back when the choice changes again. Once `previous`
// fails, it is not asked again in this process (a keyring that does not answer costs one
// wait, not one per key). Options are the primary's. Main thread only.
class MigratingSecureKeyStore final : public SecureKeyStore {
public:
    MigratingSecureKeyStore(std::shared_ptr<SecureKeyStore> primary,
                            std::shared_ptr<SecureKeyStore> previous);

    SecureStoreOptions options() const override { return m_primary->options(); }
    QCoro::Task<SecureStoreRead> read(QString key) override;
    QCoro::Task<SecureStoreError> write(QString key, QString value) override;
    QCoro::Task<SecureStoreError> remove(QString key) override;

    const std::shared_ptr<SecureKeyStore> &primary() const { return m_primary; }
    const std::shared_ptr<SecureKeyStore> &previous() const { return m_previous; }

private:
    std::shared_ptr<SecureKeyStore> m_primary;
    std::shared_ptr<SecureKeyStore> m_previous;
    // Shared with running operations, which may finish after a caller let go of the store.
    std::shared_ptr<bool> m_previousUsable = std::make_shared<bool>(true);
};

} // namespace corvalen::platform

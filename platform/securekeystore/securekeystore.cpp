#include "platform/securekeystore/securekeystore.h"

#include <QStandardPaths>

#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

namespace {

SecureKeyStoreFactory &installedFactory()
{
    static SecureKeyStoreFactory factory;
    return factory;
}

} // namespace

SecureStoreOptions defaultSecureStoreOptions()
{
    return SecureStoreOptions{QStringLiteral("corvalen_secure_storage"),
                              SecureAccessibility::WhenUnlocked, false};
}

QString secureStoreDir()
{
    const QString configured = Settings::instance().string("secure_store_dir", QString());
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/securestore");
}

std::shared_ptr<SecureKeyStore> createSecureKeyStore(const SecureStoreOptions &options)
{
    if (installedFactory())
        return installedFactory()(options);
    return std::make_shared<FileSecureKeyStore>(secureStoreDir(), options);
}

void setSecureKeyStoreFactory(SecureKeyStoreFactory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace corvalen::platform

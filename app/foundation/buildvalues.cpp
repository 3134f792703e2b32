/*
 * Gathers the run's brand, channel, package and device values in one shared struct behind free
 * functions. For the stored preferences, an unset optional means nothing has been kept yet: the
 * getter looks the text up, while a setter fills the slot and so ends further lookups. Package
 * data comes from the service locator, and isStoreBuild() combines it with the channel.
 */
#include "app/foundation/buildvalues.h"

#include <QHash>

#include "app/foundation/keyvaluestore.h"
#include "platform/deviceinfo/deviceinfo.h"
#include "platform/packageinfo/packageinfo.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

struct Values {
    std::optional<QString> appKey;
    std::optional<QString> channel;
    std::optional<QString> source;
    std::optional<QString> language;
    std::optional<QString> osVersion;
    QString deviceId;
    std::shared_ptr<platform::PackageInfo> package;
    std::optional<bool> storeBuild;
};

Values &values()
{
    static Values v;
    return v;
}

std::shared_ptr<KeyValueStore> store()
{
    // A store registered in the service locator takes precedence over the one
    // existingKeyValueStore() gives. storedOrProduct() checks the result for null.
    if (auto registered = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        return registered;
    return existingKeyValueStore();
}

// The stored text of `key`, else the product name; kept once the store has its values,
// so an early read cannot pin the default for the whole run.
QString storedOrProduct(std::optional<QString> &slot, const char *key)
{
    if (slot)
        return *slot;
    const auto kv = store();
    const QString value =
        kv ? kv->getString(QString::fromLatin1(key)).value_or(QString::fromLatin1(kProductAppKey))
           : QString::fromLatin1(kProductAppKey);
    if (kv && kv->isLoaded())
        slot = value;
    return value;
}

// The pointer is borrowed from the shared struct, which owns the object, so use it at once and do
// not keep it past a reset.
const platform::PackageInfo *package()
{
    Values &v = values();
    // A miss is not remembered: the lookup is repeated on the next call, so package information
    // registered later is still picked up.
    if (!v.package)
        v.package = toolkit::ServiceLocator::instance().maybeGet<platform::PackageInfo>();
    return v.package.get();
}

} // namespace

QString appKey()
{
    return storedOrProduct(values().appKey, "app");
}

void setAppKey(const QString &key)
{
    values().appKey = key;
}

QString appChannel()
{
    return storedOrProduct(values().channel, "resetChannel");
}

void setAppChannel(const QString &channel)
{
    values().channel = channel;
}

QString appSource()
{
    return storedOrProduct(values().source, "resetSource");
}

void setAppSource(const QString &source)
{
    values().source = source;
}

QString currentLanguage()
{
    return values().language.value_or(QStringLiteral("en"));
}

void setCurrentLanguage(const QString &language)
{
    values().language = language;
}

QString bundleId()
{
    const auto *p = package();
    return p ? p->packageName : QString();
}

QString appVersion()
{
    const auto *p = package();
    return p ? p->version : QString();
}

QString buildNumber()
{
    const auto *p = package();
    return p ? p->buildNumber : QString();
}

QString osVersion()
{
    Values &v = values();
    if (!v.osVersion) {
        const platform::DeviceInfoResult result = platform::createDeviceInfoSource()->read();
        // A failed read is kept as an empty string, so the device is asked once and not again,
        // unless the values are reset.
        v.osVersion = result.info ? result.info->osVersion : QString();
    }
    return *v.osVersion;
}

void setOsVersion(const QString &version)
{
    values().osVersion = version;
}

QString deviceId()
{
    return values().deviceId;
}

void setDeviceId(const QString &id)
{
    values().deviceId = id;
}

std::optional<QString> storeNameOf(const QString &bundleId)
{
    static const QHash<QString, QString> stores = {
        {QStringLiteral("net.crvjs.appstore"), QStringLiteral("appstore")},
        {QStringLiteral("com.corvalen.app"), QStringLiteral("googleplay")},
        {QStringLiteral("com.corvalen.store"), QStringLiteral("googleplay")},
        {QStringLiteral("com.corvalen.macos"), QStringLiteral("macappstore")},
        {QStringLiteral("com.tessaroll.appstore"), QStringLiteral("ruvo_appstore")},
        {QStringLiteral("com.tessaroll.app"), QStringLiteral("googleplay")},
    };
    const auto it = stores.constFind(bundleId);
    if (it == stores.constEnd())
        return std::nullopt;
    return *it;
}

bool isStoreBuild()
{
    // What the build was installed as: a later channel reset does not make it another.
    if (values().storeBuild)
        return *values().storeBuild;
    const QString id = bundleId();
    const auto store = storeNameOf(id);
    // For "com.corvalen.macos" the store name is "macappstore", so the answer is true just when
    // the channel is "macappstore" too. A bundle id outside the table gives false.
    const bool storeBuild = store && *store == appChannel();
    // While the bundle id is still empty the answer is false but not kept, so a call after the
    // package information arrives can decide afresh.
    if (!id.isEmpty())
        values().storeBuild = storeBuild;
    return storeBuild;
}

void resetBuildValuesForTesting()
{
    // This also drops values that came from setters, such as the language and the device id.
    values() = Values{};
}

} // namespace corvalen::app

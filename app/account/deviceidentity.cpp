/*
 * Collects what is known about this device, settles its id and passes both on to logging and
 * analytics. initDeviceIdentity reads the stored id and the platform information, fills the one
 * shared DeviceIdentity and then builds a value map from it and from stored settings. Other code
 * reads the result through deviceIdentity, which returns default values until that has run.
 */
#include "app/account/deviceidentity.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/logservice.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "platform/deviceinfo/deviceinfo.h"
#include "platform/settings/settings.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

DeviceIdentity &identity()
{
    static DeviceIdentity value;
    return value;
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString randomDeviceSeed()
{
    // fillRange counts in 32-bit words, so 32 bytes are 8 of them. Base64 then turns the bytes
    // into 44 characters of plain text.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64());
}

std::shared_ptr<KeyValueStore> store()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// "countryCode" is "<chosen>_<detected or auto>".
std::pair<QString, QString> storedCountries()
{
    const auto kv = store();
    const QString stored = kv ? kv->getString(QStringLiteral("countryCode")).value_or(QString()) : QString();
    // "US_DE" gives US and DE, and "US_auto" gives US twice, since "auto" stands for the chosen
    // country. "US" alone leaves the detected one empty, and no stored value leaves both empty.
    const QStringList parts = stored.split(u'_');
    const QString chosen = stored.isEmpty() ? QString() : parts.value(0);
    QString detected = parts.size() > 1 ? parts.at(1) : QString();
    if (detected == QLatin1String("auto"))
        detected = chosen;
    return {chosen, detected};
}

// An invalid QVariant means the setting was never stored, which is different from a stored false.
QVariant storedGlobalMode()
{
    const auto kv = store();
    const auto mode = kv ? kv->getBool(QStringLiteral("globalMode")) : std::nullopt;
    return mode ? QVariant(*mode) : QVariant();
}

QVariant testHub()
{
    const auto api = ApiClient::shared();
    // A current host that is among the hub hosts reports nothing. Otherwise, or without a client,
    // the stored "host" is reported if there is one.
    if (api && api->hostState().hubHosts.contains(api->currentHost()))
        return {};
    const auto kv = store();
    const auto host = kv ? kv->getString(QStringLiteral("host")) : std::nullopt;
    return host ? QVariant(*host) : QVariant();
}

} // namespace

const DeviceIdentity &deviceIdentity()
{
    return identity();
}

void setDeviceIdentityForTesting(const DeviceIdentity &value)
{
    identity() = value;
}

QCoro::Task<void> initDeviceIdentity()
{
    // A failed read is logged and leaves this empty, so it counts the same as having no stored id.
    std::optional<QString> storedId;
    try {
        storedId = co_await readSecure(QStringLiteral("deviceID"));
    } catch (const std::exception &e) {
        qDebug("device identity: stored id not read: %s", e.what());
    }

    // Stays at its defaults when there is no source or the read gives nothing; the code below
    // copes with empty fields.
    platform::DeviceInfo info;
    if (auto source = platform::createDeviceInfoSource()) {
        const platform::DeviceInfoResult read = source->read();
        if (read.info)
            info = *read.info;
    }

    DeviceIdentity &device = identity();
    device.platformDeviceId = info.machineId;
    device.deviceName = info.computerName;
    device.deviceBrand = QStringLiteral("apple");
    device.deviceModel = info.model;
    device.deviceModelText = info.model.isEmpty() ? info.arch : info.model;
    device.deviceInfo = {
        {QStringLiteral("machine_id"), info.machineId},     {QStringLiteral("computer_name"), info.computerName},
        {QStringLiteral("model"), info.model},              {QStringLiteral("os_name"), info.osName},
        {QStringLiteral("os_version"), info.osVersion},     {QStringLiteral("kernel_version"), info.kernelVersion},
        {QStringLiteral("arch"), info.arch},
    };

    // The stored id wins so that the device keeps its identity. The machine id comes next because
    // hashing it gives the same result every time, which the random seed cannot.
    if (storedId && !storedId->isEmpty())
        setDeviceId(*storedId);
    else if (!info.machineId.isEmpty())
        setDeviceId(md5Hex(info.machineId.toUtf8()));
    else
        setDeviceId(md5Hex(randomDeviceSeed().toUtf8()));
    if (!info.osVersion.isEmpty())
        setOsVersion(info.osVersion);

    const auto [chosenCountry, detectedCountry] = storedCountries();
    const QString source = appSource();
    const bool physical = platform::Settings::instance().boolean("physical_device", true);

    // An invalid QVariant stands for nothing to report: the clipboard source is given when it
    // differs from "corvalen", and the physical flag appears as 0 when the setting is off.
    QVariantMap values{
        {QStringLiteral("app"), appKey()},
        {QStringLiteral("version"), appVersion()},
        {QStringLiteral("build"), buildNumber()},
        {QStringLiteral("source"), QStringLiteral("corvalen")},
        {QStringLiteral("channel"), appChannel()},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("device"), deviceId()},
        {QStringLiteral("device_model"), device.deviceModelText},
        {QStringLiteral("os_version"), osVersion()},
        {QStringLiteral("global_mode"), storedGlobalMode()},
        {QStringLiteral("clipboard_source"), source == QLatin1String("corvalen") ? QVariant() : QVariant(source)},
        {QStringLiteral("is_physical_device"), physical ? QVariant() : QVariant(0)},
        {QStringLiteral("country"), detectedCountry},
    };
    // Present when the user's choice differs from the detected country: "US_DE" reports country DE
    // and country_manual US, while "US_auto" reports US alone.
    if (chosenCountry != detectedCountry)
        values.insert(QStringLiteral("country_manual"), chosenCountry);
    // The log context is taken before "test_hub" is added, so that value reaches the event
    // parameters but not the context set here.
    addLogContext(values);
    values.insert(QStringLiteral("test_hub"), testHub());
    setDefaultEventParameters(values);
}

} // namespace corvalen::app

/*
 * Works out who this device is at start-up and hands the result to the log context and the
 * analytics defaults. The platform half runs synchronously and makes an id from the machine
 * identifier or random bytes; the second half awaits the secure store and replaces that id if a
 * different one is stored. The order matters: the platform half sets the id unconditionally, so
 * running it last would overwrite the stored one.
 */
#include "app/account/state/deviceidentity.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/logservice.h"
#include "app/foundation/securestore.h"
#include "app/foundation/tunnelcontrol.h"
#include "app/service/apiclient.h"
#include "app/service/countrystate.h"
#include "app/service/requestsigner.h"
#include "platform/deviceinfo/deviceinfo.h"
#include "toolkit/locator/servicelocator.h"

Q_LOGGING_CATEGORY(lcDeviceIdentity, "corvalen.account.device")

namespace corvalen::app {

namespace {

QString randomDeviceSeed()
{
    // The buffer may start uninitialised because fillRange writes all of it: 32 bytes are eight
    // 32-bit words. A new length must stay a multiple of four.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64());
}

// An empty value means that no tunnel service is registered, which keeps "unknown" apart from "not
// global".
QVariant identityGlobalMode()
{
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<TunnelControl>();
    return vpn ? QVariant(vpn->isGlobalMode()) : QVariant();
}

// Empty while the client's current host is one of its hubHosts. In other cases, including when
// there is no client, the stored "host" is reported if there is one.
QVariant identityTestHub()
{
    const auto api = ApiClient::shared();
    if (api && api->hostState().hubHosts.contains(api->currentHost()))
        return {};
    const auto kv = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    const auto host = kv ? kv->getString(QStringLiteral("host")) : std::nullopt;
    return host ? QVariant(*host) : QVariant();
}

} // namespace

void initDeviceIdentityFromPlatform()
{
    platform::DeviceInfo info;
    if (auto source = platform::createDeviceInfoSource()) {
        const platform::DeviceInfoResult read = source->read();
        if (read.info)
            info = *read.info;
        else
            qCWarning(lcDeviceIdentity, "no device information: %s", qPrintable(read.error));
    }

    DeviceIdentity device;
    device.nativeDeviceId = info.machineId.isEmpty() ? QString() : info.machineId;
    device.deviceName = info.computerName;
    device.deviceBrand = QStringLiteral("apple");
    device.deviceModel = info.model;
    // The platform names no product apart from its model.
    device.deviceModelName = info.model;
    device.deviceInfoData = {
        {QStringLiteral("machine_id"), info.machineId},
        {QStringLiteral("computer_name"), info.computerName},
        {QStringLiteral("model"), info.model},
        {QStringLiteral("os_name"), info.osName},
        {QStringLiteral("os_version"), info.osVersion},
        {QStringLiteral("kernel_version"), info.kernelVersion},
        {QStringLiteral("arch"), info.arch},
    };
    setDeviceIdentity(device);

    QString candidate = md5Hex(device.nativeDeviceId);
    // The random seed is used only when hashing the machine identifier gives an empty text.
    if (candidate.isEmpty())
        candidate = md5Hex(randomDeviceSeed());
    // The id and the OS version must be set before the map below is built, since it reads both
    // back through deviceId() and osVersion().
    setDeviceId(candidate);
    if (!info.osVersion.isEmpty())
        setOsVersion(info.osVersion);

    const QString chosenCountry = countryState().chosenCode();
    const QString detectedCountry = countryState().detectedCode();
    const QString source = appSource();
    QVariantMap values{
        {QStringLiteral("app"), appKey()},
        {QStringLiteral("version"), appVersion()},
        {QStringLiteral("build"), buildNumber()},
        {QStringLiteral("source"), QStringLiteral("corvalen")},
        {QStringLiteral("channel"), appChannel()},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("device"), deviceId()},
        {QStringLiteral("device_model"), device.deviceModelName},
        {QStringLiteral("os_version"), osVersion()},
        {QStringLiteral("global_mode"), identityGlobalMode()},
        {QStringLiteral("clipboard_source"),
         source == QLatin1String("corvalen") ? QVariant() : QVariant(source)},
        {QStringLiteral("is_physical_device"), QVariant()},
        {QStringLiteral("country"), detectedCountry},
    };
    // Present only when the choice differs from the detection: chosen "DE" with detected "FR" adds
    // "DE", while equal codes add nothing.
    if (chosenCountry != detectedCountry)
        values.insert(QStringLiteral("country_manual"), chosenCountry);
    addLogContext(values);
    // Inserted after addLogContext, so only the analytics defaults are given this value.
    values.insert(QStringLiteral("test_hub"), identityTestHub());
    setDefaultEventParameters(values);
}

QCoro::Task<void> adoptStoredDeviceId()
{
    std::optional<QString> storedId;
    try {
        storedId = co_await readSecure(QStringLiteral("deviceID"));
    } catch (const std::exception &e) {
        qCInfo(lcDeviceIdentity, "stored device id not read: %s", e.what());
    }
    if (!storedId || storedId->isEmpty() || *storedId == deviceId())
        co_return;
    setDeviceId(*storedId);
    // The defaults handed out earlier still carry the platform-made id, so the new one has to be
    // passed on explicitly.
    followAnalyticsValue(QStringLiteral("device"), deviceId());
}

QCoro::Task<void> initDeviceIdentity()
{
    initDeviceIdentityFromPlatform();
    co_await adoptStoredDeviceId();
}

} // namespace corvalen::app

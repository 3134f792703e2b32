#include "platform/deviceinfo/linuxdeviceinfosource.h"

#include <QFile>
#include <QSysInfo>

namespace corvalen::platform {

namespace {

QString readTrimmed(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QString();
    }
    // These files are a line or two; cap the read so a wrong path cannot flood memory.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

} // namespace

LinuxDeviceInfoSource::LinuxDeviceInfoSource(QString machineIdFile)
    : m_machineIdFile(std::move(machineIdFile))
{
}

DeviceInfoResult LinuxDeviceInfoSource::read()
{
    QString error;
    DeviceInfo info;
    info.machineId = readTrimmed(m_machineIdFile, &error);
    if (info.machineId.isEmpty()) {
        if (error.isEmpty())
            error = QStringLiteral("%1 is empty").arg(m_machineIdFile);
        return {std::nullopt, error};
    }
    info.computerName = QSysInfo::machineHostName();
    info.model = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_name"), nullptr);
    info.osName = QSysInfo::prettyProductName();
    info.kernelVersion = QSysInfo::kernelVersion();
    info.osVersion = QSysInfo::productVersion();
    if (info.osVersion.isEmpty() || info.osVersion == QLatin1String("unknown"))
        info.osVersion = info.kernelVersion;
    info.arch = QSysInfo::currentCpuArchitecture();
    return {std::move(info), QString()};
}

} // namespace corvalen::platform

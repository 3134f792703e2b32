#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/deviceinfo/deviceinfo.h"
#include "platform/deviceinfo/fakedeviceinfosource.h"
#include "platform/deviceinfo/linuxdeviceinfosource.h"
#include "platform/settings/settings.h"
#include "tests/support/qtprinters.h"

using namespace corvalen::platform;

namespace {

QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("machine-id"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

TEST(LinuxDeviceInfo, ReadsMachineIdAndSystemValues)
{
    QTemporaryDir dir;
    LinuxDeviceInfoSource source(writeFile(dir, "0123456789abcdef0123456789abcdef\n"));
    const DeviceInfoResult result = source.read();
    ASSERT_TRUE(result.info) << result.error.toStdString();
    EXPECT_EQ(result.info->machineId, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(result.info->computerName, QSysInfo::machineHostName());
    EXPECT_FALSE(result.info->osVersion.isEmpty());
    EXPECT_EQ(result.info->kernelVersion, QSysInfo::kernelVersion());
}

TEST(LinuxDeviceInfo, MissingOrEmptyMachineIdFails)
{
    QTemporaryDir dir;
    LinuxDeviceInfoSource missing(dir.filePath(QStringLiteral("nothing")));
    EXPECT_FALSE(missing.read().info);
    EXPECT_FALSE(missing.read().error.isEmpty());
    LinuxDeviceInfoSource empty(writeFile(dir, "\n"));
    EXPECT_FALSE(empty.read().info);
}

TEST(DeviceInfoFactory, UsesConfiguredFileOrInstalledSource)
{
    QTemporaryDir dir;
    Settings::instance().setForTesting("machine_id_file", writeFile(dir, "feed").toStdString());
    EXPECT_EQ(createDeviceInfoSource()->read().info->machineId, QStringLiteral("feed"));
    Settings::instance().clearForTesting();

    auto script = std::make_shared<FakeDeviceInfoSource::Script>();
    script->info.machineId = QStringLiteral("fake-id");
    script->denyTimes = 2;
    setDeviceInfoSourceFactory(FakeDeviceInfoSource::factory(script));
    auto source = createDeviceInfoSource();
    EXPECT_FALSE(source->read().info);
    EXPECT_FALSE(source->read().info);
    EXPECT_EQ(source->read().info->machineId, QStringLiteral("fake-id"));
    script->cannotOpen = true;
    EXPECT_FALSE(source->read().info);
    EXPECT_EQ(script->reads, 4);
    setDeviceInfoSourceFactory({});
    EXPECT_TRUE(dynamic_cast<LinuxDeviceInfoSource *>(createDeviceInfoSource().get()));
}

} // namespace

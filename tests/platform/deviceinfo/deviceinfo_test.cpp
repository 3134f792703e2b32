/*
 * Checks how a device's machine id, OS name and OS version are read from files on Linux, and how
 * the object that reads them is chosen. The Linux tests build their input files in a temporary
 * directory of their own and hand the paths to a source, so its answer can be compared with known
 * content. A read gives an optional info and an error text, and both can be set at once: a
 * generated id comes with an error that says the real one is missing. The factory test works
 * through state shared by the whole process, so it undoes its settings and its installed factory
 * itself.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/deviceinfo/deviceinfo.h"
#include "platform/deviceinfo/fakedeviceinfosource.h"
#include "platform/deviceinfo/linuxdeviceinfosource.h"
#include "platform/settings/settings.h"
#include "tests/support/files.h"
#include "tests/support/qtprinters.h"

#include <sys/stat.h>

using namespace corvalen::platform;

using corvalen::testing::modeOf;

namespace {

// Returns the path of a finished file: the QFile is flushed and closed by its destructor on
// return, before a source opens it. The name is fixed, so a second call with the same directory
// overwrites the first content.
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
    // The file holds 33 bytes, 32 digits and a newline; the expected id has 32 characters, so the
    // line end must be stripped.
    LinuxDeviceInfoSource source(writeFile(dir, "0123456789abcdef0123456789abcdef\n"));
    const DeviceInfoResult result = source.read();
    ASSERT_TRUE(result.info) << result.error.toStdString();
    EXPECT_EQ(result.info->machineId, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(result.info->computerName, QSysInfo::machineHostName());
    EXPECT_FALSE(result.info->osVersion.isEmpty());
    EXPECT_EQ(result.info->kernelVersion, QSysInfo::kernelVersion());
}

// Neither source gets a path for a stored id, so there is nothing to fall back on and the read has
// to fail.
TEST(LinuxDeviceInfo, WithoutAGeneratedIdFileAMissingOrEmptyMachineIdFails)
{
    QTemporaryDir dir;
    LinuxDeviceInfoSource missing(dir.filePath(QStringLiteral("nothing")));
    EXPECT_FALSE(missing.read().info);
    EXPECT_FALSE(missing.read().error.isEmpty());
    // A file with only a line end is empty once trimmed and counts as having no id, the same as an
    // absent file.
    LinuxDeviceInfoSource empty(writeFile(dir, "\n"));
    EXPECT_FALSE(empty.read().info);
}

QString writeOsRelease(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("os-release"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return path;
}

struct MissingIdCase {
    const char *name;
    QByteArray machineId; // empty: no machine id file at all
};

class LinuxDeviceInfoWithoutMachineId : public ::testing::TestWithParam<MissingIdCase> {};

TEST_P(LinuxDeviceInfoWithoutMachineId, KeepsOneGeneratedIdAndStillReadsTheOs)
{
    QTemporaryDir dir;
    // The choice hangs on isNull(), not isEmpty(): a default QByteArray() is null and gives a path
    // where no file exists, while "\n" is not null and is written out.
    const QString machineIdFile = GetParam().machineId.isNull()
                                      ? dir.filePath(QStringLiteral("nothing"))
                                      : writeFile(dir, GetParam().machineId);
    const QString osRelease =
        writeOsRelease(dir, "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // Neither data nor data/Corvalen exists yet, so the read must create the directories as well
    // as the file.
    const QString idFile = dir.filePath(QStringLiteral("data/Corvalen/device-id"));
    // With a mask of 0 the modes checked below are exactly those the source asked for. A mask of
    // 077 would turn a careless 0666 into 0600 and hide the mistake. The old mask is put back
    // right after the read, before an ASSERT can leave the test early and let later tests run with
    // 0.
    const mode_t oldMask = ::umask(0);

    LinuxDeviceInfoSource first(machineIdFile, osRelease, idFile);
    const DeviceInfoResult one = first.read();
    ::umask(oldMask);
    ASSERT_TRUE(one.info) << one.error.toStdString();
    EXPECT_FALSE(one.error.isEmpty()) << "the missing machine id is said";
    // The version comes from VERSION_ID, and the name from PRETTY_NAME although NAME is also
    // present.
    EXPECT_EQ(one.info->osVersion, QStringLiteral("12"));
    EXPECT_EQ(one.info->osName, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(one.info->machineId).hasMatch())
        << one.info->machineId.toStdString();
    EXPECT_EQ(modeOf(idFile), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(idFile).absolutePath()), mode_t(0700));

    // A later launch (a new source) finds the same id.
    LinuxDeviceInfoSource second(machineIdFile, osRelease, idFile);
    EXPECT_EQ(second.read().info->machineId, one.info->machineId);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinuxDeviceInfoWithoutMachineId,
                         ::testing::Values(MissingIdCase{"NoFile", QByteArray()},
                                           MissingIdCase{"EmptyFile", QByteArray("\n")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LinuxDeviceInfo, AMachineIdWinsOverAGeneratedOneAndNothingIsWritten)
{
    QTemporaryDir dir;
    const QString idFile = dir.filePath(QStringLiteral("device-id"));
    // The id from the file is taken as it stands: "feedfeed" has 8 characters, not the 32 of a
    // generated one, and is still accepted. The missing idFile afterwards shows that the fallback
    // was not even prepared.
    LinuxDeviceInfoSource source(writeFile(dir, "feedfeed\n"),
                                 writeOsRelease(dir, "VERSION_ID=13\n"), idFile);
    const DeviceInfoResult result = source.read();
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->machineId, QStringLiteral("feedfeed"));
    EXPECT_EQ(result.info->osVersion, QStringLiteral("13"));
    EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(idFile));
}

// Two ways a stored id can be unusable, one after the other on the same path: first a symbolic
// link, then a file with the wrong content.
TEST(LinuxDeviceInfo, ADamagedOrLinkedStoredIdIsReplacedNotFollowed)
{
    QTemporaryDir dir;
    const QString idFile = dir.filePath(QStringLiteral("device-id"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789abcdef0123456789abcdef\n");
    }
    // The link's target holds a well-formed id, so a source that followed it would return that
    // very value, and one that wrote through it would change the target. Both are checked below.
    ASSERT_TRUE(QFile::link(victim, idFile));
    LinuxDeviceInfoSource source(dir.filePath(QStringLiteral("nothing")), writeOsRelease(dir, ""),
                                 idFile);
    const DeviceInfoResult result = source.read();
    ASSERT_TRUE(result.info);
    EXPECT_NE(result.info->machineId, QStringLiteral("0123456789abcdef0123456789abcdef"))
        << "read through the link";
    EXPECT_FALSE(QFileInfo(idFile).isSymLink());
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("0123456789abcdef0123456789abcdef\n"));

    // By now idFile is a regular file, so this overwrites the stored id itself and not the link's
    // former target.
    QFile damaged(idFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not an id");
    damaged.close();
    // "not an id" is discarded for a new id of 32 characters. The next read must return the same
    // one, which shows that the replacement was stored and not merely made up for one answer.
    const QString replaced = source.read().info->machineId;
    EXPECT_EQ(replaced.size(), 32);
    EXPECT_EQ(source.read().info->machineId, replaced);
}

// With no VERSION_ID the kernel version fills osVersion, and with no PRETTY_NAME the plain NAME
// fills osName.
TEST(LinuxDeviceInfo, WithoutAVersionTheKernelVersionStandsIn)
{
    QTemporaryDir dir;
    LinuxDeviceInfoSource source(writeFile(dir, "feed"),
                                 writeOsRelease(dir, "NAME=\"Debian GNU/Linux\"\n"));
    const DeviceInfoResult result = source.read();
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->osVersion, QSysInfo::kernelVersion());
    EXPECT_EQ(result.info->osName, QStringLiteral("Debian GNU/Linux"));
}

struct OsReleaseCase {
    const char *name;
    QByteArray text;
    const char *key;
    const char *value; // nullptr: absent
};

class OsRelease : public ::testing::TestWithParam<OsReleaseCase> {};

// A null value in the row means that the key must be absent, which value() alone could not tell
// from a key with an empty value; hence the contains() branch.
TEST_P(OsRelease, ReadsKeyValueLines)
{
    const auto values = parseOsRelease(GetParam().text);
    const QString key = QLatin1String(GetParam().key);
    if (!GetParam().value) {
        EXPECT_FALSE(values.contains(key));
        return;
    }
    EXPECT_EQ(values.value(key), QString::fromUtf8(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OsRelease,
    ::testing::Values(OsReleaseCase{"Quoted", "VERSION_ID=\"12\"\n", "VERSION_ID", "12"},
                      OsReleaseCase{"Bare", "VERSION_ID=24.04\n", "VERSION_ID", "24.04"},
                      OsReleaseCase{"SingleQuoted", "NAME='Arch Linux'\n", "NAME", "Arch Linux"},
                      OsReleaseCase{"EscapedQuote", "PRETTY_NAME=\"a \\\"b\\\"\"\n", "PRETTY_NAME",
                                    "a \"b\""},
                      OsReleaseCase{"Comment", "#VERSION_ID=9\n", "VERSION_ID", nullptr},
                      OsReleaseCase{"NoNewline", "ID=debian", "ID", "debian"},
                      OsReleaseCase{"Blanks", "  ID = debian  \n", "ID", "debian"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceInfoFactory, UsesConfiguredFileOrInstalledSource)
{
    QTemporaryDir dir;
    // The first half goes through the settings: the configured path decides which file the default
    // source reads. It is cleared before the fake is installed.
    Settings::instance().setForTesting("machine_id_file", writeFile(dir, "feed").toStdString());
    EXPECT_EQ(createDeviceInfoSource()->read().info->machineId, QStringLiteral("feed"));
    Settings::instance().clearForTesting();

    auto script = std::make_shared<FakeDeviceInfoSource::Script>();
    script->info.machineId = QStringLiteral("fake-id");
    // The first two reads fail and the third succeeds, as the next expectations follow one by one.
    script->denyTimes = 2;
    setDeviceInfoSourceFactory(FakeDeviceInfoSource::factory(script));
    auto source = createDeviceInfoSource();
    EXPECT_FALSE(source->read().info);
    EXPECT_FALSE(source->read().info);
    EXPECT_EQ(source->read().info->machineId, QStringLiteral("fake-id"));
    // The script is shared with the source that already exists, so the change takes effect at its
    // next read.
    script->cannotOpen = true;
    EXPECT_FALSE(source->read().info);
    // Failed reads count too: two denied, one answered, one that could not open.
    EXPECT_EQ(script->reads, 4);
    // An empty factory brings back the default source, which the cast confirms. The temporary
    // pointer lives until the end of that expression, so the cast looks at a live object.
    setDeviceInfoSourceFactory({});
    EXPECT_TRUE(dynamic_cast<LinuxDeviceInfoSource *>(createDeviceInfoSource().get()));
}

} // namespace

/*
 * Checks how the app's name, identifier, version and build number are read from the bundle's
 * Info.json, and what callers get when that fails. A source reports a failure with an error text,
 * while the factory on top of it still completes and hands out empty values. The bundle root and
 * the installed source factory are shared by the process, so each test has to leave them as it
 * found them.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/bundle/appbundle.h"
#include "platform/packageinfo/bundlepackageinfosource.h"
#include "platform/packageinfo/fakepackageinfosource.h"
#include "platform/packageinfo/packageinfo.h"
#include "tests/support/runtask.h"

using namespace corvalen::platform;
using corvalen::testing::runTask;

namespace {

// Points the process-wide bundle at a temporary directory and puts the old root back afterwards,
// even when a test fails halfway.
class BundlePackageInfoTest : public ::testing::Test {
protected:
    void SetUp() override { m_oldRoot = AppBundle::instance().executableDir(); }
    void TearDown() override { AppBundle::instance().setRoot(m_oldRoot); }
    void writeInfo(const QByteArray &json)
    {
        QFile f(m_dir.filePath(QStringLiteral("Info.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
        f.close();
        AppBundle::instance().setRoot(m_dir.path());
    }
    QTemporaryDir m_dir;
    QString m_oldRoot;
};

TEST_F(BundlePackageInfoTest, ReadsTheBundleValues)
{
    writeInfo(R"({"CFBundleName":"Corvalen","CFBundleIdentifier":"com.corvalen.macos",
                  "CFBundleShortVersionString":"3.2.1","CFBundleVersion":"321"})");
    BundlePackageInfoSource source;
    const auto result = *runTask(source.load());
    ASSERT_TRUE(result.info) << result.error.toStdString();
    EXPECT_EQ(result.info->appName, QStringLiteral("Corvalen"));
    EXPECT_EQ(result.info->packageName, QStringLiteral("com.corvalen.macos"));
    EXPECT_EQ(result.info->version, QStringLiteral("3.2.1"));
    EXPECT_EQ(result.info->buildNumber, QStringLiteral("321"));
}

TEST_F(BundlePackageInfoTest, MissingValuesFailAndFactoryStillCompletes)
{
    // The name alone is not enough: without identifier and versions the source gives no info at
    // all.
    writeInfo(R"({"CFBundleName":"Corvalen"})");
    BundlePackageInfoSource source;
    const auto result = *runTask(source.load());
    EXPECT_FALSE(result.info);
    EXPECT_FALSE(result.error.isEmpty());
    const auto info = runTask(packageInfoFactory());
    // The outer check is that the task finished, the inner one that it delivered a value.
    ASSERT_TRUE(info && *info);
    EXPECT_TRUE((*info)->packageName.isEmpty());
    EXPECT_TRUE((*info)->version.isEmpty());
}

TEST(PackageInfoFactory, InstalledSourceIsUsedAndFailuresGiveEmptyValues)
{
    auto script = std::make_shared<FakePackageInfoSource::Script>();
    script->info = PackageInfo{QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.app"),
                               QStringLiteral("1.0"), QStringLiteral("7")};
    // The first load is denied and gives empty values, the second succeeds with build number 7.
    script->denyTimes = 1;
    setPackageInfoSourceFactory(FakePackageInfoSource::factory(script));
    EXPECT_TRUE((*runTask(packageInfoFactory()))->packageName.isEmpty());
    EXPECT_EQ((*runTask(packageInfoFactory()))->buildNumber, QStringLiteral("7"));
    script->cannotOpen = true;
    EXPECT_TRUE((*runTask(packageInfoFactory()))->version.isEmpty());
    // Each factory call made its own load, the failed ones included, so no result was reused.
    EXPECT_EQ(script->loads, 3);
    setPackageInfoSourceFactory({});
    EXPECT_TRUE(dynamic_cast<BundlePackageInfoSource *>(createPackageInfoSource().get()));
}

} // namespace

/*
 * Checks the values that describe a running build, such as its key, channel, source, language and
 * version, and the store flag and brand theme derived from them. A value is worked out on first
 * read from what the service locator holds, kept for the run, and replaced only by its setter or
 * by a reset, which stands for a new start of the app. The order of calls therefore matters: tests
 * register a store or package first, then set values, then read. The theme has its own lifetime
 * and changes only through resetBrandTheme.
 */
#include <gtest/gtest.h>

#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "platform/deviceinfo/fakedeviceinfosource.h"
#include "platform/packageinfo/packageinfo.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "tests/support/runtask.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::app;
using corvalen::platform::FakePreferencesStore;
using corvalen::platform::PackageInfo;
using corvalen::testing::runTask;
using corvalen::toolkit::ServiceLocator;

namespace {

// Starts each test as a fresh run with an empty service locator. Nothing is registered by default,
// because some tests need to read a value before its source exists.
class BuildValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        resetBuildValuesForTesting();
        m_backing = std::make_shared<FakePreferencesStore::Backing>();
    }
    void TearDown() override
    {
        ServiceLocator::instance().reset();
        resetBuildValuesForTesting();
        // The factory is global and the OS version test installs a fake one; an empty function
        // removes it.
        corvalen::platform::setDeviceInfoSourceFactory({});
    }
    // The store reads through m_backing, which the test can reach as well. Tests that need stored
    // values put them there before calling this.
    std::shared_ptr<KeyValueStore> registerStore()
    {
        auto store =
            std::make_shared<KeyValueStore>(std::make_shared<FakePreferencesStore>(m_backing));
        ServiceLocator::instance().registerSingleton<KeyValueStore>(store);
        return store;
    }
    // Only the bundle id varies, since it decides the store flag; the version and build number are
    // fixed for the test that reads them.
    void registerPackage(const QString &bundleId)
    {
        ServiceLocator::instance().registerSingleton<PackageInfo>(std::make_shared<PackageInfo>(
            PackageInfo{QStringLiteral("Corvalen"), bundleId, QStringLiteral("4.5.6"),
                        QStringLiteral("456")}));
    }
    std::shared_ptr<FakePreferencesStore::Backing> m_backing;
};

// A registered but empty store gives the product's name for key, channel and source alike. The
// device id has no default and stays empty.
TEST_F(BuildValuesTest, DefaultsWithNothingStored)
{
    registerStore();
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    EXPECT_EQ(appChannel(), QStringLiteral("corvalen"));
    EXPECT_EQ(appSource(), QStringLiteral("corvalen"));
    EXPECT_EQ(currentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(deviceId(), QString());
    EXPECT_FALSE(resetBrandTheme()->isSecondBrand());
}

// The preference names differ from the functions that read them: "resetChannel" feeds appChannel
// and "resetSource" feeds appSource. A source of two names is returned whole, with its bar.
TEST_F(BuildValuesTest, StoredValuesAreReadOnceAndKept)
{
    m_backing->values["app"] = "ruvo";
    m_backing->values["resetChannel"] = "macappstore";
    m_backing->values["resetSource"] = "abc|def";
    auto store = registerStore();
    EXPECT_EQ(appKey(), QStringLiteral("ruvo"));
    EXPECT_EQ(appChannel(), QStringLiteral("macappstore"));
    EXPECT_EQ(appSource(), QStringLiteral("abc|def"));

    // Kept for the run: a later change of the preference is not seen...
    runTask(store->setString(QStringLiteral("resetChannel"), QStringLiteral("other")));
    EXPECT_EQ(appChannel(), QStringLiteral("macappstore"));
    // ...until a new run computes them again.
    resetBuildValuesForTesting();
    EXPECT_EQ(appChannel(), QStringLiteral("other"));
}

// A setter takes effect at once and wins over the default that the empty store would give. It
// lasts only for the run.
TEST_F(BuildValuesTest, SettersReplaceForTheRun)
{
    registerStore();
    setAppKey(QStringLiteral("ruvo"));
    setAppChannel(QStringLiteral("googleplay"));
    setAppSource(QStringLiteral("launch"));
    setCurrentLanguage(QStringLiteral("zh_hans"));
    setDeviceId(QStringLiteral("d1"));
    EXPECT_EQ(appKey(), QStringLiteral("ruvo"));
    EXPECT_EQ(appChannel(), QStringLiteral("googleplay"));
    EXPECT_EQ(appSource(), QStringLiteral("launch"));
    EXPECT_EQ(currentLanguage(), QStringLiteral("zh_hans"));
    EXPECT_EQ(deviceId(), QStringLiteral("d1"));
    // The start-up sets the key back to the product's.
    setAppKey(QString::fromLatin1(kProductAppKey));
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    EXPECT_FALSE(resetBrandTheme()->isSecondBrand());
}

// The default returned before there is a store must not be kept. Otherwise one early read would
// fix the key at "corvalen" and the stored "ruvo" would go unseen for the rest of the run.
TEST_F(BuildValuesTest, ReadBeforeTheStoreExistsIsNotKept)
{
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    m_backing->values["app"] = "ruvo";
    registerStore();
    EXPECT_EQ(appKey(), QStringLiteral("ruvo"));
}

// Same rule, later moment: the store is registered but its fallback map has not been loaded, so
// the first read still gives a default that must not be kept.
TEST_F(BuildValuesTest, ReadBeforeTheFallbackMapIsLoadedIsNotKept)
{
    auto backing = std::make_shared<corvalen::platform::FakeSecureKeyStore::Backing>();
    auto secure = std::make_shared<corvalen::platform::FakeSecureKeyStore>(
        backing, fallbackSecureStoreOptions());
    // The whole map sits under one key as encrypted JSON, so the entry has to go through
    // encryptValue for the store to be able to read it.
    secure->entries()[QString::fromLatin1(kFallbackSecureKey)] =
        encryptValue(QStringLiteral(R"({"app":"ruvo"})"));
    // No preferences store is given, which leaves the secure fallback as the only place the key
    // can come from.
    auto store = std::make_shared<KeyValueStore>(nullptr, secure);
    ServiceLocator::instance().registerSingleton<KeyValueStore>(store);
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    runTask(store->reload(true));
    EXPECT_EQ(appKey(), QStringLiteral("ruvo"));
}

// The empty bundle id read before registration is not kept either, or the second read would still
// be empty.
TEST_F(BuildValuesTest, PackageValuesComeFromTheRegisteredPackageInformation)
{
    EXPECT_EQ(bundleId(), QString());
    registerPackage(QStringLiteral("com.corvalen.macos"));
    EXPECT_EQ(bundleId(), QStringLiteral("com.corvalen.macos"));
    EXPECT_EQ(appVersion(), QStringLiteral("4.5.6"));
    EXPECT_EQ(buildNumber(), QStringLiteral("456"));
}

TEST_F(BuildValuesTest, OsVersionFromDeviceInformationUnlessReplaced)
{
    auto script = std::make_shared<corvalen::platform::FakeDeviceInfoSource::Script>();
    script->info.osVersion = QStringLiteral("14.2.1");
    corvalen::platform::setDeviceInfoSourceFactory(
        corvalen::platform::FakeDeviceInfoSource::factory(script));
    EXPECT_EQ(osVersion(), QStringLiteral("14.2.1"));
    EXPECT_EQ(osVersion(), QStringLiteral("14.2.1"));
    // Two reads of the version cost one query of the device, so the answer is kept after the
    // first.
    EXPECT_EQ(script->reads, 1);
    setOsVersion(QStringLiteral("15"));
    EXPECT_EQ(osVersion(), QStringLiteral("15"));
    resetBuildValuesForTesting();
    // After the reset the version has to be fetched again. A source that cannot be opened gives an
    // empty string, not an error or the earlier value.
    script->cannotOpen = true;
    EXPECT_EQ(osVersion(), QString());
}

// Fixed for the process: a channel reset after the first read does not change it.
TEST_F(BuildValuesTest, TheStoreBuildFlagOutlivesAChannelReset)
{
    registerStore();
    registerPackage(QStringLiteral("com.corvalen.macos"));
    setAppChannel(QStringLiteral("macappstore"));
    // This first read is what fixes the flag, so it has to come before the channel is changed. The
    // second half runs the same steps from the other side: once fixed as false, the flag ignores a
    // channel that would match.
    ASSERT_TRUE(isStoreBuild());
    setAppChannel(QStringLiteral("corvalen"));
    EXPECT_TRUE(isStoreBuild());
    resetBuildValuesForTesting();
    setAppChannel(QStringLiteral("corvalen"));
    ASSERT_FALSE(isStoreBuild());
    setAppChannel(QStringLiteral("macappstore"));
    EXPECT_FALSE(isStoreBuild());
}

struct StoreBuildRow {
    const char *name;
    QString bundleId;
    QString channel;
    bool expected;
};

class StoreBuild : public BuildValuesTest, public ::testing::WithParamInterface<StoreBuildRow> {};

// The flag is read once per row, after package and channel are both in place. The reset in SetUp
// is what lets each row compute it anew.
TEST_P(StoreBuild, StoreNameOfBundleIdEqualsChannel)
{
    registerStore();
    registerPackage(GetParam().bundleId);
    setAppChannel(GetParam().channel);
    EXPECT_EQ(isStoreBuild(), GetParam().expected);
}

// Each listed bundle id stands for one store name, and the flag is true when the channel is that
// very name. Several ids may share a store, as the Google Play rows show. The second brand's App
// Store bundle expects "ruvo_appstore", so plain "appstore" is false for it. The two rows with an
// empty channel guard against a missing store name counting as equal to it.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreBuild,
    ::testing::Values(StoreBuildRow{"MacAppStore", QStringLiteral("com.corvalen.macos"),
                                    QStringLiteral("macappstore"), true},
                      StoreBuildRow{"MacBundleDefaultChannel", QStringLiteral("com.corvalen.macos"),
                                    QStringLiteral("corvalen"), false},
                      StoreBuildRow{"AppStore", QStringLiteral("net.crvjs.appstore"),
                                    QStringLiteral("appstore"), true},
                      StoreBuildRow{"GooglePlayApp", QStringLiteral("com.corvalen.app"),
                                    QStringLiteral("googleplay"), true},
                      StoreBuildRow{"GooglePlayStore", QStringLiteral("com.corvalen.store"),
                                    QStringLiteral("googleplay"), true},
                      StoreBuildRow{"SecondBrandAppStore", QStringLiteral("com.tessaroll.appstore"),
                                    QStringLiteral("ruvo_appstore"), true},
                      StoreBuildRow{"SecondBrandGooglePlay", QStringLiteral("com.tessaroll.app"),
                                    QStringLiteral("googleplay"), true},
                      StoreBuildRow{"WrongStore", QStringLiteral("com.tessaroll.appstore"),
                                    QStringLiteral("appstore"), false},
                      StoreBuildRow{"UnlistedBundle", QStringLiteral("org.example.other"),
                                    QStringLiteral("googleplay"), false},
                      StoreBuildRow{"UnlistedBundleEmptyChannel",
                                    QStringLiteral("org.example.other"), QString(), false},
                      StoreBuildRow{"NoBundleId", QString(), QString(), false}),
    [](const auto &info) { return std::string(info.param.name); });

// What a key must select. Colours are QRgb values in the order alpha, red, green, blue, so
// 0xFFF8B500 is opaque with red F8, green B5 and blue 00. An empty background means the theme has
// no picture.
struct ThemeRow {
    const char *name;
    QString appKey;
    bool secondBrand;
    QString folder;
    QRgb accent;
    QRgb onAccent;
    QRgb panel;
    QString background;
};

class BrandThemeByKey : public BuildValuesTest, public ::testing::WithParamInterface<ThemeRow> {};

TEST_P(BrandThemeByKey, ChosenFromTheAppKey)
{
    const ThemeRow &row = GetParam();
    registerStore();
    setAppKey(row.appKey);
    const auto theme = resetBrandTheme();
    EXPECT_EQ(brandTheme(), theme) << "the reset theme is the one in force";
    EXPECT_EQ(theme->isSecondBrand(), row.secondBrand);
    // The flag and the concrete class must agree, so that code may test either of them.
    EXPECT_EQ(dynamic_cast<const SecondBrandTheme *>(theme.get()) != nullptr, row.secondBrand);
    EXPECT_EQ(theme->folderName(), row.folder);
    EXPECT_EQ(theme->accent(), row.accent);
    EXPECT_EQ(theme->onAccent(), row.onAccent);
    EXPECT_EQ(theme->panel(), row.panel);
    EXPECT_EQ(theme->backgroundImage(), row.background);
}

const QString kProductBackground = QStringLiteral("assets/images/themes/corvalen/background.jpg");

// Only the exact key "ruvo" selects the second brand. The comparison is case-sensitive, so "Ruvo"
// gets the product's theme, as an empty key does.
INSTANTIATE_TEST_SUITE_P(
    Keys, BrandThemeByKey,
    ::testing::Values(ThemeRow{"Product", QStringLiteral("corvalen"), false,
                               QStringLiteral("corvalen"), 0xFF0EBA6C, 0xFFFFFFFF, 0xFF122439,
                               kProductBackground},
                      ThemeRow{"SecondBrand", QStringLiteral("ruvo"), true, QStringLiteral("ruvo"),
                               0xFFF8B500, 0xFF000000, 0xFFF2F2F7, QString()},
                      ThemeRow{"EmptyKey", QString(), false, QStringLiteral("corvalen"), 0xFF0EBA6C,
                               0xFFFFFFFF, 0xFF122439, kProductBackground},
                      ThemeRow{"OtherKey", QStringLiteral("Ruvo"), false,
                               QStringLiteral("corvalen"), 0xFF0EBA6C, 0xFFFFFFFF, 0xFF122439,
                               kProductBackground}),
    [](const auto &info) { return std::string(info.param.name); });

// A new key alone leaves the current theme object in force, shown by comparing the pointers. Code
// that changes the key has to call resetBrandTheme afterwards for the look to follow.
TEST_F(BuildValuesTest, ThemeIsKeptUntilReset)
{
    registerStore();
    setAppKey(QStringLiteral("corvalen"));
    const auto first = resetBrandTheme();
    setAppKey(QStringLiteral("ruvo"));
    EXPECT_EQ(brandTheme(), first);
    EXPECT_TRUE(resetBrandTheme()->isSecondBrand());
    EXPECT_TRUE(brandTheme()->isSecondBrand());
}

} // namespace

/*
 * Runs registerServices() against the faked platform layers of an AppInstallation and checks what
 * it leaves behind: the log lines and their order, the progress value and the services held by the
 * locator. Each test has its own installation; where it needs a layer to fail, to hold or to have
 * saved data, it sets that before the call, since the layers are asked during it. The locator is
 * one shared instance, so a second registration meets the services of the first.
 */
#include <QFileInfo>

#include <gtest/gtest.h>

#include "app/foundation/errorreport.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "platform/packageinfo/packageinfo.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using corvalen::testing::AppInstallation;
using corvalen::testing::runTask;
using corvalen::toolkit::ServiceLocator;

namespace {

// Gives the index of the first line equal to the whole text, or -1 when there is none.
qsizetype at(const QStringList &log, const char *line)
{
    return log.indexOf(QString::fromUtf8(line));
}

class RegistryTest : public ::testing::Test {
protected:
    AppInstallation m_app;
};

TEST_F(RegistryTest, MarkersInOrderAndEveryServiceReady)
{
    ASSERT_TRUE(runTask(registerServices()));
    EXPECT_EQ(startupProgress(), 9.0);

    const QStringList log = m_app.logMessages();
    QStringList head{QStringLiteral("----------PROD LOGS----------")};
    if (isDevelopmentBuild())
        head.append(QStringLiteral("----------DEBUG LOGS----------"));
    head += QStringList{QStringLiteral("SDpgc"), QStringLiteral("RSc")};
    // The fixed positions below need the head, the five readiness lines and "Iarc". A head of 3
    // lines needs 9 in all and puts "Iarc" at index 8; a development build has one more of each.
    ASSERT_GE(log.size(), head.size() + 6);
    EXPECT_EQ(log.mid(0, head.size()), head) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.at(head.size() + 5), QStringLiteral("Iarc"));

    // The five readiness lines come between, each once, in an order the dependencies allow.
    const QStringList ready = log.mid(head.size(), 5);
    QStringList sorted = ready;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("ir A"), QStringLiteral("ir FSS"),
                                   QStringLiteral("ir NRA"), QStringLiteral("ir PI"),
                                   QStringLiteral("ir PS")}));
    // A missing line would give -1 and pass as the smaller index; the sorted comparison above
    // covers that, so these three look at order alone.
    EXPECT_LT(at(log, "ir PI"), at(log, "ir A"));
    EXPECT_LT(at(log, "ir PS"), at(log, "ir FSS"));
    EXPECT_LT(at(log, "ir FSS"), at(log, "ir NRA"));

    auto &locator = ServiceLocator::instance();
    EXPECT_TRUE(locator.allReadySync());
    EXPECT_NE(locator.maybeGet<KeyValueStore>(), nullptr);
    EXPECT_EQ(locator.get<corvalen::platform::PackageInfo>()->packageName,
              QStringLiteral("com.corvalen.macos"));
    EXPECT_NE(locator.maybeGet<ApiClient>(), nullptr);
    EXPECT_NE(locator.maybeGet<VpnService>(), nullptr);
    EXPECT_NE(locator.maybeGet<AnalyticsService>(), nullptr);
    EXPECT_EQ(locator.get<SecureKeyStore>()->options(), appSecureStoreOptions());
    EXPECT_NE(locator.maybeGet<LogService>(), nullptr);
    ASSERT_EQ(m_app.analytics->starts.size(), 1u);
    EXPECT_EQ(m_app.analytics->starts[0].bundleId,
              QStringLiteral("com.corvalen.macos")); // after package info
    EXPECT_EQ(appSupportDir(), std::optional<QString>(QFileInfo(m_app.logPath()).path()));
}

TEST_F(RegistryTest, StoreThatCannotOpenWorksOnItsSavedFallbackMap)
{
    m_app.prefs->cannotOpen = true;
    // What an earlier launch saved in fallback mode.
    m_app.secure
        ->accounts[fallbackSecureStoreOptions().account][QString::fromLatin1(kFallbackSecureKey)] =
        encryptValue(QStringLiteral(R"({"privacyPolicyAgreed":true})"));

    ASSERT_TRUE(runTask(registerServices()));

    auto store = ServiceLocator::instance().get<KeyValueStore>();
    // The map saved under the fallback account is encrypted JSON; the flag read back shows that it
    // was decrypted and loaded during the registration.
    EXPECT_TRUE(store->isFallback());
    EXPECT_EQ(store->getBool(QStringLiteral("privacyPolicyAgreed")), std::optional<bool>(true));
    const QStringList log = m_app.logMessages();
    EXPECT_EQ(log.count(QStringLiteral("ir PS")), 1);
    EXPECT_LT(at(log, "ir PS"), at(log, "Iarc"));
}

TEST_F(RegistryTest, FailingPlatformLayersStillFinishRegistration)
{
    // All four failures are set at once: together they may neither stop the progress short of 9.0
    // nor keep "Iarc" out of the log.
    m_app.package->cannotOpen = true;
    m_app.analytics->failing = true;
    m_app.outsideLog->failing = true;
    m_app.secure->cannotOpen = true;
    ASSERT_TRUE(runTask(registerServices()));
    EXPECT_EQ(startupProgress(), 9.0);
    EXPECT_TRUE(m_app.logMessages().contains(QStringLiteral("Iarc")));
}

TEST_F(RegistryTest, SecondRegistrationReloadsTheStore)
{
    ASSERT_TRUE(runTask(registerServices()));
    auto firstStore = ServiceLocator::instance().get<KeyValueStore>();
    ASSERT_TRUE(runTask(registerServices()));
    // The same object must come back: the second call keeps the store in the locator, so pointers
    // taken after the first stay current.
    EXPECT_EQ(ServiceLocator::instance().get<KeyValueStore>(), firstStore);
    const QStringList log = m_app.logMessages();
    EXPECT_LT(at(log, "Ir:S"), at(log, "Irc:S"));
    EXPECT_EQ(log.count(QStringLiteral("----------PROD LOGS----------")), 2);
    EXPECT_EQ(startupProgress(), 9.0);
}

// The second registration reads the platform store again: what was written there since
// (by another run of the app) is what the store answers.
TEST_F(RegistryTest, SecondRegistrationReadsTheValuesWrittenSince)
{
    ASSERT_TRUE(runTask(registerServices()));
    auto store = ServiceLocator::instance().get<KeyValueStore>();
    m_app.prefs->values["langCode"] = "zh_hans";
    ASSERT_NE(store->getString(QStringLiteral("langCode")),
              std::optional<QString>(QStringLiteral("zh_hans")))
        << "the store answers from what it read";
    ASSERT_TRUE(runTask(registerServices()));
    // Asked through the pointer taken before the second call, so a new store object holding the
    // value would not do.
    EXPECT_EQ(store->getString(QStringLiteral("langCode")),
              std::optional<QString>(QStringLiteral("zh_hans")));
}

TEST_F(RegistryTest, SecureStoreRegisteredAgainReplacesTheFirst)
{
    ASSERT_TRUE(runTask(registerServices()));
    auto &locator = ServiceLocator::instance();
    locator.registerSingletonWithDependencies<SecureKeyStore>(
        []() { return createAppSecureKeyStore(); }, {typeid(KeyValueStore)});
    EXPECT_EQ(locator.get<SecureKeyStore>()->options(), appSecureStoreOptions());
    // The key has to change before the store is registered again, since the new store takes its
    // account from it.
    setAppKey(QStringLiteral("ruvo"));
    locator.registerSingletonWithDependencies<SecureKeyStore>(
        []() { return createAppSecureKeyStore(); }, {typeid(KeyValueStore)});
    EXPECT_EQ(locator.get<SecureKeyStore>()->options().account,
              appSecureStoreOptions(QStringLiteral("ruvo")).account);
}

TEST_F(RegistryTest, AServiceThatNeverGetsReadyFailsTheRegistration)
{
    setServicesReadyLimitForTesting(std::chrono::milliseconds(100));
    m_app.secure->holdOperations = true; // the store's first load waits for ever
    // Needed along with the hold: a store that falls back loads its map from the secure store, and
    // so meets the held operation.
    m_app.prefs->cannotOpen = true;
    EXPECT_THROW(runTask(registerServices()), AppError);
    // One short of the 9.0 of a finished registration: the wait ran out before the last step.
    EXPECT_EQ(startupProgress(), 8.0);
    // Lets the held load go on, so that no task is left waiting behind the test.
    m_app.secure->holdOperations = false;
    // The hold is lifted first, so that an operation started by a released one is not held in its
    // turn; the loop ends when nothing is left to release.
    while (m_app.secure->releaseOldest()) {
    }
}

} // namespace

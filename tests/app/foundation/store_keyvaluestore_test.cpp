/*
 * Checks that KeyValueStore reads, writes, cleans up and reloads typed values alike in two modes:
 * over a preferences store, and in fallback mode, where the whole map is kept as one encrypted
 * JSON text in a secure key store. Installation owns the fake backings, so a test plays a restart
 * by dropping one store and launching another over the same data. The parameterised suites run
 * shared behaviour in both modes, while FallbackTest covers save order, failed writes, accounts
 * and registration through the service locator. Later tests repeat the restart over real files in
 * temporary directories. Locator, settings, build values and the store instance are process-wide,
 * so tests must reset what they touch.
 */
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/preferences/jsonpreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/runtask.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::app;
using corvalen::platform::FakePreferencesStore;
using corvalen::platform::FakeSecureKeyStore;
using corvalen::platform::JsonPreferencesStore;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;
using corvalen::toolkit::ServiceLocator;
using StoredJson = nlohmann::ordered_json;

namespace {

// The test parameter: it decides which constructor launch() calls, and with it what isFallback()
// must report.
enum class Mode { Preferences, Fallback };

// One "installation": the backing of both platform stores survives a new KeyValueStore,
// as files survive a restart.
class Installation {
public:
    // The backings are made once per Installation, so stores launched from it share data while two
    // tests do not.
    Installation()
        : m_prefs(std::make_shared<FakePreferencesStore::Backing>())
        , m_secure(std::make_shared<FakeSecureKeyStore::Backing>())
    {}

    // Wraps the same backing in new store objects on each call. It does not call reload() itself,
    // so a fallback store has to be reloaded by the caller before values saved by an earlier store
    // can be expected.
    std::shared_ptr<KeyValueStore> launch(Mode mode)
    {
        if (mode == Mode::Preferences)
            return std::make_shared<KeyValueStore>(std::make_shared<FakePreferencesStore>(m_prefs));
        // The null preferences store is what selects fallback mode; the secure store then carries
        // the map.
        return std::make_shared<KeyValueStore>(nullptr, secureStore());
    }
    // Uses the same options as savedMap(), so the account a store writes to is the one savedMap()
    // looks in.
    std::shared_ptr<FakeSecureKeyStore> secureStore()
    {
        return std::make_shared<FakeSecureKeyStore>(m_secure, fallbackSecureStoreOptions());
    }
    // The fallback map as saved, decrypted.
    std::optional<StoredJson> savedMap()
    {
        // Indexing creates an empty account if nothing was saved yet, so the lookup below misses
        // and the result is nullopt, which is how a test sees that no save has landed.
        auto &entries = m_secure->accounts[fallbackSecureStoreOptions().account];
        const auto it = entries.find(QString::fromLatin1(kFallbackSecureKey));
        if (it == entries.end())
            return std::nullopt;
        // With exceptions turned off, text that is not JSON gives a discarded value instead of
        // throwing out of the test. StoredJson keeps keys in insertion order and compares objects
        // in that order, so expected maps must list their keys as they were first set.
        return StoredJson::parse(decryptValue(it->second).toStdString(), nullptr, false);
    }

    std::shared_ptr<FakePreferencesStore::Backing> m_prefs;
    std::shared_ptr<FakeSecureKeyStore::Backing> m_secure;
};

// Runs each of its tests once per Mode, with a new Installation and an already reloaded store.
class KeyValueStoreTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        // These three are shared by the whole process. They are reset before launch so that the
        // new store cannot pick up a service, setting or app key left by an earlier test.
        ServiceLocator::instance().reset();
        corvalen::platform::Settings::instance().clearForTesting();
        resetBuildValuesForTesting();
        m_store = m_installation.launch(GetParam());
        // On an empty backing the reload must still succeed; the ASSERT stops the test body from
        // running on a store that failed to load.
        ASSERT_TRUE(runTask(m_store->reload()));
    }
    void TearDown() override { ServiceLocator::instance().reset(); }

    Installation m_installation;
    std::shared_ptr<KeyValueStore> m_store;
};

TEST_P(KeyValueStoreTest, TypedSettersAndGetters)
{
    // Guards the parameter itself: if launch() built the wrong kind of store, one mode would be
    // tested twice and the other not at all.
    EXPECT_EQ(m_store->isFallback(), GetParam() == Mode::Fallback);
    EXPECT_TRUE(m_store->getKeys().isEmpty());
    EXPECT_TRUE(
        *runTask(m_store->setString(QStringLiteral("langCode"), QStringLiteral("zh_hans"))));
    EXPECT_TRUE(*runTask(m_store->setBool(QStringLiteral("guest"), true)));
    // The value does not fit in 32 bits, so a narrowing anywhere between setter and getter would
    // show up in the check below.
    EXPECT_TRUE(*runTask(m_store->setInt(QStringLiteral("lastCCC"), 1700000000123LL)));
    EXPECT_TRUE(*runTask(m_store->setStringList(
        QStringLiteral("bookmarks"), {QStringLiteral("https://a.example"), QStringLiteral("b")})));

    EXPECT_EQ(m_store->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    EXPECT_EQ(m_store->getBool(QStringLiteral("guest")), true);
    EXPECT_EQ(m_store->getInt(QStringLiteral("lastCCC")), 1700000000123LL);
    EXPECT_EQ(m_store->getStringList(QStringLiteral("bookmarks")),
              (QStringList{QStringLiteral("https://a.example"), QStringLiteral("b")}));
    EXPECT_TRUE(m_store->containsKey(QStringLiteral("guest")));
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("host")));
    EXPECT_EQ(m_store->getKeys(),
              (QSet<QString>{QStringLiteral("langCode"), QStringLiteral("guest"),
                             QStringLiteral("lastCCC"), QStringLiteral("bookmarks")}));

    // Replacing changes value and type; a read of another type gives none.
    EXPECT_TRUE(*runTask(m_store->setBool(QStringLiteral("langCode"), false)));
    EXPECT_EQ(m_store->getString(QStringLiteral("langCode")), std::nullopt);
    EXPECT_EQ(m_store->getBool(QStringLiteral("langCode")), false);
    // A stored value of another type is reported like a missing key, with nullopt; it is neither
    // converted nor an error. Here guest holds a bool and lastCCC an integer.
    EXPECT_EQ(m_store->getInt(QStringLiteral("guest")), std::nullopt);
    EXPECT_EQ(m_store->getStringList(QStringLiteral("lastCCC")), std::nullopt);
    EXPECT_EQ(m_store->getString(QStringLiteral("missing")), std::nullopt);

    EXPECT_TRUE(*runTask(m_store->remove(QStringLiteral("guest"))));
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("guest")));
    EXPECT_EQ(m_store->getBool(QStringLiteral("guest")), std::nullopt);
}

TEST_P(KeyValueStoreTest, StringListIsACopy)
{
    runTask(m_store->setStringList(QStringLiteral("bookmarks"), {QStringLiteral("a")}));
    QStringList list = *m_store->getStringList(QStringLiteral("bookmarks"));
    // Changing the returned list must not reach the stored one; otherwise a caller could alter a
    // value without any save taking place.
    list.append(QStringLiteral("b"));
    EXPECT_EQ(m_store->getStringList(QStringLiteral("bookmarks")),
              QStringList{QStringLiteral("a")});
}

TEST_P(KeyValueStoreTest, ValuesComeBackAfterARestart)
{
    runTask(m_store->setString(QStringLiteral("host"), QStringLiteral("h.example")));
    runTask(m_store->setBool(QStringLiteral("privacyPolicyAgreed"), true));
    runTask(m_store->setInt(QStringLiteral("homeNoticePopupCount"), 3));
    runTask(m_store->setStringList(QStringLiteral("bookmarks"), {QStringLiteral("x")}));
    // The old store goes first, so what the next one returns can only have come from the backing.
    m_store.reset();

    auto next = m_installation.launch(GetParam());
    // The next store starts with nothing in memory; in fallback mode this reload is what decrypts
    // and reads the saved map.
    ASSERT_TRUE(runTask(next->reload(true)));
    EXPECT_EQ(next->getString(QStringLiteral("host")), QStringLiteral("h.example"));
    EXPECT_EQ(next->getBool(QStringLiteral("privacyPolicyAgreed")), true);
    EXPECT_EQ(next->getInt(QStringLiteral("homeNoticePopupCount")), 3);
    EXPECT_EQ(next->getStringList(QStringLiteral("bookmarks")), QStringList{QStringLiteral("x")});
}

// One case for the clean-up: the keys put in, and the keys that must be left. The name becomes
// part of the test name, so it may hold only letters, digits and underscores.
struct CleanUpRow {
    const char *name;
    QStringList stored;
    QStringList kept;
};

// Has no SetUp of its own, which is why the test body resets the locator and creates its own
// Installation.
class KeepListCleanUp : public ::testing::TestWithParam<std::tuple<Mode, CleanUpRow>> {};

TEST_P(KeepListCleanUp, RemovesExactlyTheKeysNotOnTheList)
{
    ServiceLocator::instance().reset();
    const auto &[mode, row] = GetParam();
    Installation installation;
    auto store = installation.launch(mode);
    for (const QString &key : row.stored)
        ASSERT_TRUE(*runTask(store->setString(key, QStringLiteral("v"))));
    ASSERT_TRUE(runTask(store->cleanUpPreferences()));
    // Compared as sets, so this checks which keys remain but not their order; the order of the
    // list itself is checked in the KeepList suite.
    EXPECT_EQ(store->getKeys(), QSet<QString>(row.kept.begin(), row.kept.end()));
    for (const QString &key : row.kept)
        EXPECT_EQ(store->getString(key), QStringLiteral("v")) << key.toStdString();

    // What was removed stays removed at the next launch.
    store.reset();
    // A clean-up that changed only memory would pass the checks above and fail here, because the
    // removed keys would come back from the backing.
    auto next = installation.launch(mode);
    ASSERT_TRUE(runTask(next->reload(true)));
    EXPECT_EQ(next->getKeys(), QSet<QString>(row.kept.begin(), row.kept.end()));
}

// Keys that are stored like any other but must not survive a clean-up. The KeepList suite also
// asserts that none of them is on the keep list.
const QStringList kFeatureKeysOffTheList = {
    QStringLiteral("hostList"), QStringLiteral("needleList"), QStringLiteral("hideRouteModeTip"),
    QStringLiteral("hideDNSModeTip")};

// Two modes times five rows give ten tests. The EveryKeptKey row takes its expectation from
// keepListKeys() itself, so it proves that the clean-up follows the list, not that the list is
// right; the written-out table below does that.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeepListCleanUp,
    ::testing::Combine(
        ::testing::Values(Mode::Preferences, Mode::Fallback),
        ::testing::Values(
            CleanUpRow{"Nothing", {}, {}},
            CleanUpRow{"OnlyKept",
                       {QStringLiteral("version"), QStringLiteral("resetSource")},
                       {QStringLiteral("version"), QStringLiteral("resetSource")}},
            CleanUpRow{"FeatureKeysOffTheList",
                       QStringList{QStringLiteral("app"), QStringLiteral("bookmarks")} +
                           kFeatureKeysOffTheList,
                       {QStringLiteral("app"), QStringLiteral("bookmarks")}},
            CleanUpRow{
                "CaseMatters",
                {QStringLiteral("Version"), QStringLiteral("langcode"), QStringLiteral("langCode")},
                {QStringLiteral("langCode")}},
            CleanUpRow{"EveryKeptKey", keepListKeys() + QStringList{QStringLiteral("stale")},
                       keepListKeys()})),
    [](const auto &info) {
        // Joins mode and row, for example "Fallback" and "CaseMatters" into FallbackCaseMatters.
        // The names must be unique within the suite, so two rows may not share a name.
        return std::string(std::get<0>(info.param) == Mode::Fallback ? "Fallback" : "Preferences") +
               std::get<1>(info.param).name;
    });

// Written out here, not taken from the code: the table the clean-up must keep, in order.
const QStringList kKeepListAsDocumented = {
    QStringLiteral("version"),
    QStringLiteral("privacyPolicyAgreed"),
    QStringLiteral("batteryOptimisationShown"),
    QStringLiteral("tours"),
    QStringLiteral("appLaunchTime"),
    QStringLiteral("nextConfig"),
    QStringLiteral("storedNotifications"),
    QStringLiteral("foregroundLastRun"),
    QStringLiteral("backgroundLastRun"),
    QStringLiteral("fcmLastRun"),
    QStringLiteral("langCode"),
    QStringLiteral("countryCode"),
    QStringLiteral("lastCCC"),
    QStringLiteral("globalMode"),
    QStringLiteral("proxyPreferred"),
    QStringLiteral("dnsMode"),
    QStringLiteral("guest"),
    QStringLiteral("isNewUser"),
    QStringLiteral("userNeverPurchased"),
    QStringLiteral("showSitesOnConnect"),
    QStringLiteral("sitesStayOpen"),
    QStringLiteral("host"),
    QStringLiteral("app"),
    QStringLiteral("homeNoticePopupCount"),
    QStringLiteral("planDiffPopupCount"),
    QStringLiteral("nodeDiffPopupCount"),
    QStringLiteral("tunUnavailablePopupCount"),
    QStringLiteral("dnsModePopupCount"),
    QStringLiteral("routeModePopupCount"),
    QStringLiteral("autoStartEnabled"),
    QStringLiteral("lastInterstitialAdOpened"),
    QStringLiteral("appInstallTime"),
    QStringLiteral("bookmarks"),
    QStringLiteral("splitModeFilter"),
    QStringLiteral("splitRouteRules"),
    QStringLiteral("resetChannel"),
    QStringLiteral("resetSource"),
};

TEST(KeepList, IsExactlyTheThirtySevenDocumentedKeysInOrder)
{
    // Guards the table above: a line lost or added there by mistake fails here. A deliberate
    // change to the keep list has to update the code's list, this table and this number together.
    ASSERT_EQ(kKeepListAsDocumented.size(), 37);
    const QStringList &keys = keepListKeys();
    // The two loops look in both directions so that a failure names the key concerned; the
    // comparison after them adds what they cannot see, a different order or a duplicate.
    for (const QString &k : kKeepListAsDocumented)
        EXPECT_TRUE(keys.contains(k)) << "missing from the code's list: " << k.toStdString();
    for (const QString &k : keys)
        EXPECT_TRUE(kKeepListAsDocumented.contains(k)) << "not documented: " << k.toStdString();
    EXPECT_EQ(keys, kKeepListAsDocumented);
    for (const QString &k : kFeatureKeysOffTheList)
        EXPECT_FALSE(keys.contains(k)) << k.toStdString();
}

// The clean-up itself against the documented list: every documented key survives it, and
// a key next to each (same letters, other case) does not.
TEST(KeepList, CleanUpKeepsEveryDocumentedKeyAndNothingElse)
{
    ServiceLocator::instance().reset();
    auto backing = std::make_shared<FakePreferencesStore::Backing>();
    KeyValueStore store(std::make_shared<FakePreferencesStore>(backing));
    for (const QString &k : kKeepListAsDocumented) {
        ASSERT_TRUE(*runTask(store.setString(k, QStringLiteral("v"))));
        // Every documented key has at least one lower-case letter, so its upper-case form is a
        // different key: version and VERSION are both stored. That makes 74 keys before the
        // clean-up and 37 after it.
        ASSERT_TRUE(*runTask(store.setString(k.toUpper(), QStringLiteral("v"))));
    }
    ASSERT_TRUE(runTask(store.cleanUpPreferences()));
    EXPECT_EQ(store.getKeys(),
              QSet<QString>(kKeepListAsDocumented.begin(), kKeepListAsDocumented.end()));
}

// Gives the KeyValueStoreTest cases their two modes; without an instantiation GoogleTest would not
// run them.
INSTANTIATE_TEST_SUITE_P(Modes, KeyValueStoreTest,
                         ::testing::Values(Mode::Preferences, Mode::Fallback),
                         [](const auto &info) {
                             return std::string(info.param == Mode::Fallback ? "Fallback"
                                                                             : "Preferences");
                         });

// For tests tied to fallback mode or to the start-up path. It launches no store itself, because
// many tests must prepare the backing or install hooks first.
class FallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        corvalen::platform::Settings::instance().clearForTesting();
        resetBuildValuesForTesting();
        // keyValueStoreInstance() hands out one store per process, so a store from an earlier test
        // would otherwise be returned here with its old values.
        resetKeyValueStoreInstanceForTesting();
    }
    void TearDown() override
    {
        ServiceLocator::instance().reset();
        resetKeyValueStoreInstanceForTesting();
        // Takes out the fake opener and factory a test may have set. They would otherwise stay in
        // force for later tests, including the one that needs the real preferences file to be
        // opened.
        corvalen::platform::setPreferencesOpener({});
        corvalen::platform::setSecureKeyStoreFactory({});
        resetBuildValuesForTesting();
    }
    Installation m_installation;
};

TEST_F(FallbackTest, EverySaveHoldsTheWholeMapEncrypted)
{
    auto store = m_installation.launch(Mode::Fallback);
    runTask(store->setBool(QStringLiteral("guest"), true));
    runTask(store->setString(QStringLiteral("dnsMode"), QStringLiteral("auto")));
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"guest":true,"dnsMode":"auto"})"));
    runTask(store->remove(QStringLiteral("guest")));
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"dnsMode":"auto"})"));
    // Two sets and one remove: each change made its own save, and none was merged because each was
    // awaited before the next.
    EXPECT_EQ(store->fallbackSaves(), 3);
}

TEST_F(FallbackTest, FailedSaveKeepsValueInMemoryAndNextSaveStoresIt)
{
    auto store = m_installation.launch(Mode::Fallback);
    m_installation.m_secure->failWrites = true;
    // A failed write is reported through the false result, but the value is not rolled back: the
    // running program goes on seeing it.
    EXPECT_FALSE(*runTask(store->setBool(QStringLiteral("privacyPolicyAgreed"), true)));
    EXPECT_EQ(store->getBool(QStringLiteral("privacyPolicyAgreed")), true);
    EXPECT_EQ(m_installation.savedMap(), std::nullopt);
    m_installation.m_secure->failWrites = false;
    // Since a save writes the whole map and not just the changed key, this successful write of
    // lastCCC also carries the privacyPolicyAgreed value that failed before.
    EXPECT_TRUE(*runTask(store->setInt(QStringLiteral("lastCCC"), 5)));
    EXPECT_EQ(m_installation.savedMap(),
              StoredJson::parse(R"({"privacyPolicyAgreed":true,"lastCCC":5})"));
}

TEST_F(FallbackTest, UnreadableOrForeignSavedFormLeavesMapAsItWas)
{
    // Decrypts properly and is valid JSON, but it is an array and not an object, so it cannot be
    // taken as a key map.
    m_installation.m_secure
        ->accounts[fallbackSecureStoreOptions().account][QString::fromLatin1(kFallbackSecureKey)] =
        encryptValue(QStringLiteral("[1,2]"));
    auto store = m_installation.launch(Mode::Fallback);
    runTask(store->reload());
    EXPECT_TRUE(store->getKeys().isEmpty());
    // The second case: now the store cannot be opened at all, and reload() must again leave the
    // map alone.
    m_installation.m_secure->cannotOpen = true;
    runTask(store->reload());
    EXPECT_TRUE(store->getKeys().isEmpty());
}

TEST_F(FallbackTest, StringListOfOtherValuesIsConvertedAndPutBack)
{
    // A list whose elements are a text, a number and a bool, as a save through setStringList()
    // would not write it.
    m_installation.m_secure
        ->accounts[fallbackSecureStoreOptions().account][QString::fromLatin1(kFallbackSecureKey)] =
        encryptValue(QStringLiteral(R"({"bookmarks":["a",1,true]})"));
    auto store = m_installation.launch(Mode::Fallback);
    runTask(store->reload());
    EXPECT_EQ(store->getStringList(QStringLiteral("bookmarks")),
              (QStringList{QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("true")}));
    // Reading the list also replaced it in the map: 1 became "1" and true became "true". Saving
    // now therefore writes texts only, which shows that the conversion was not limited to the
    // returned copy.
    runTask(store->persistFallback());
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"bookmarks":["a","1","true"]})"));
}

TEST_F(FallbackTest, SavesRunOneAtATimeAndTheNewestLandsLast)
{
    auto store = m_installation.launch(Mode::Fallback);
    // From here on each operation stays in held until the test releases it, which lets the test
    // choose the moment at which a save finishes.
    m_installation.m_secure->holdOperations = true;
    auto first = store->setString(QStringLiteral("a"), QStringLiteral("1"));
    auto second = store->setString(QStringLiteral("b"), QStringLiteral("2"));
    auto third = store->setString(QStringLiteral("a"), QStringLiteral("3"));
    // Only the first save is at the store; the others wait their turn.
    ASSERT_EQ(m_installation.m_secure->held.size(), 1u);
    // Even if the store would finish the newest first, there is only one to finish.
    ASSERT_TRUE(m_installation.m_secure->releaseNewest());
    // The first save carries the map as it was when that save started, before b was added and a
    // changed.
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"a":"1"})"));
    ASSERT_EQ(m_installation.m_secure->held.size(), 1u);
    ASSERT_TRUE(m_installation.m_secure->releaseNewest());
    // The second save takes the map as it stands when its turn comes, not as it was when queued.
    // By then the third call had already set a to 3 in memory, so this one write holds both
    // changes.
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"a":"3","b":"2"})"));
    // The third save would store the same map again: it asks the store nothing.
    EXPECT_TRUE(m_installation.m_secure->held.empty());
    EXPECT_TRUE(*runTask(std::move(first)));
    EXPECT_TRUE(*runTask(std::move(second)));
    EXPECT_TRUE(*runTask(std::move(third)));
    // Three setter calls, two writes: the third still reports true, because the state it wanted
    // saved is already stored.
    EXPECT_EQ(m_installation.m_secure->calls,
              (QStringList{QStringLiteral("write:SharedPreferences"),
                           QStringLiteral("write:SharedPreferences")}));
}

TEST_F(FallbackTest, SaveOutlivingTheStoreFinishesSafely)
{
    auto store = m_installation.launch(Mode::Fallback);
    m_installation.m_secure->holdOperations = true;
    auto first = store->setString(QStringLiteral("a"), QStringLiteral("1"));
    auto queued = store->setString(QStringLiteral("b"), QStringLiteral("2"));
    // Drops the test's only reference while one save is held at the secure store and another waits
    // behind it. The first had already handed over its map and can finish; the second had not
    // started, so it must end with false instead of touching a store that is gone.
    store.reset();
    ASSERT_TRUE(m_installation.m_secure->releaseOldest());
    EXPECT_TRUE(*runTask(std::move(first)));
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"a":"1"})"));
    EXPECT_FALSE(*runTask(std::move(queued))) << "a save still waiting gives up";
}

// The map is read at the first load and written by every later save under one account,
// whatever store the locator holds for the app key in force, so it survives restarts.
TEST_F(FallbackTest, MapSurvivesARestartAfterTheAppKeyChanged)
{
    // No secure store is passed to the constructor in this test, so the store has to obtain one
    // itself; this factory makes it work on the Installation's backing.
    corvalen::platform::setSecureKeyStoreFactory(
        FakeSecureKeyStore::factory(m_installation.m_secure));
    auto store = std::make_shared<KeyValueStore>(nullptr);
    runTask(store->reload(true));
    runTask(store->setString(QStringLiteral("app"), QStringLiteral("ruvo")));
    setAppKey(QStringLiteral("ruvo"));
    // As after the app-key change: the app's own store is registered under the new account.
    ServiceLocator::instance().setAllowReassignment(true);
    // If the fallback store looked up the registered SecureKeyStore at each save, the next setBool
    // would write the map to this new account.
    ServiceLocator::instance().registerSingleton<SecureKeyStore>(createAppSecureKeyStore());
    EXPECT_EQ(appSecureStoreOptions().account, QStringLiteral("ruvo_app_config_service"));
    runTask(store->setBool(QStringLiteral("guest"), true));
    store.reset();
    // A new process does not know the changed app key yet, since that key is itself stored in the
    // map. The map must therefore be found under an account that does not depend on it.
    resetBuildValuesForTesting();

    // The save made after the app-key change did not go to the new account; the next check shows
    // that it joined the earlier value under the fallback one.
    EXPECT_EQ(m_installation.m_secure->accounts[QStringLiteral("ruvo_app_config_service")].count(
                  QString::fromLatin1(kFallbackSecureKey)),
              0u);
    EXPECT_EQ(m_installation.savedMap(), StoredJson::parse(R"({"app":"ruvo","guest":true})"));

    auto next = std::make_shared<KeyValueStore>(nullptr);
    runTask(next->reload(true));
    EXPECT_EQ(next->getString(QStringLiteral("app")), QStringLiteral("ruvo"));
    EXPECT_EQ(next->getBool(QStringLiteral("guest")), true);
    // The call log covers both launches, so its first entry is the first store's reload: the map
    // is read before anything is written over it.
    EXPECT_EQ(m_installation.m_secure->calls.first(), QStringLiteral("read:SharedPreferences"));
}

// Through the locator as the start-up registers it: the preferences cannot be opened,
// the store is ready only once its first reload (reading the saved map) has signalled.
TEST_F(FallbackTest, FactoryGivesFallbackStoreReadyOnlyAfterItsReload)
{
    m_installation.m_prefs->cannotOpen = true;
    corvalen::platform::setPreferencesOpener(FakePreferencesStore::opener(m_installation.m_prefs));
    corvalen::platform::setSecureKeyStoreFactory(
        FakeSecureKeyStore::factory(m_installation.m_secure));
    m_installation.m_secure
        ->accounts[fallbackSecureStoreOptions().account][QString::fromLatin1(kFallbackSecureKey)] =
        encryptValue(QStringLiteral(R"({"langCode":"en","guest":true})"));
    // Must be set before the registration, so that the read started by the factory stays held and
    // the state before readiness can be examined.
    m_installation.m_secure->holdOperations = true;

    auto &locator = ServiceLocator::instance();
    locator.registerSingletonAsync<KeyValueStore>(&keyValueStoreFactory, {}, true);
    // The registration is asynchronous; this waits until the reload has got as far as the secure
    // store.
    ASSERT_TRUE(waitUntil([&]() { return m_installation.m_secure->held.size() == 1; }));
    // The instance can already be fetched while its reload is pending, but it does not count as
    // ready and its saved values are not there yet.
    auto store = locator.maybeGet<KeyValueStore>();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->isFallback());
    EXPECT_FALSE(locator.isReadySync<KeyValueStore>());
    EXPECT_EQ(m_installation.m_secure->calls,
              QStringList{QStringLiteral("read:SharedPreferences")});

    // Lets the held read finish; only then can the reload complete and isReady() be fulfilled.
    m_installation.m_secure->releaseOldest();
    ASSERT_TRUE(runTask(locator.isReady<KeyValueStore>()));
    EXPECT_EQ(store->getString(QStringLiteral("langCode")), QStringLiteral("en"));
    EXPECT_EQ(store->getBool(QStringLiteral("guest")), true);
    EXPECT_EQ(keyValueStoreInstance(nullptr), store) << "one store per process";
}

TEST_F(FallbackTest, FactoryOverOpenPreferencesIsReadyAfterItsFirstTurn)
{
    corvalen::platform::setPreferencesOpener(FakePreferencesStore::opener(m_installation.m_prefs));
    // Put straight into the backing, as if saved by an earlier run, before the factory opens the
    // preferences.
    m_installation.m_prefs->values["countryCode"] = "us";
    auto &locator = ServiceLocator::instance();
    locator.registerSingletonAsync<KeyValueStore>(&keyValueStoreFactory, {}, true);
    ASSERT_TRUE(runTask(locator.isReady<KeyValueStore>()));
    auto store = locator.get<KeyValueStore>();
    EXPECT_FALSE(store->isFallback());
    EXPECT_EQ(store->getString(QStringLiteral("countryCode")), QStringLiteral("us"));
    EXPECT_FALSE(m_installation.m_prefs->calls.contains(QStringLiteral("reload")))
        << "the first reload skips the platform re-read";
}

TEST(JsonFileRestart, HiddenTipIsGoneAtTheNextLaunch)
{
    // A plain TEST without a fixture, so it has to clear the locator itself.
    ServiceLocator::instance().reset();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    {
        KeyValueStore store(JsonPreferencesStore::open(file, nullptr));
        runTask(store.setBool(QStringLiteral("hideRouteModeTip"), true));
        runTask(store.setBool(QStringLiteral("globalMode"), false));
        // hideRouteModeTip is not on the keep list and globalMode is, so just one of the two may
        // reach the next launch.
        runTask(store.cleanUpPreferences());
    }
    // The block above has ended, so the first store is destroyed before the file is opened again.
    // No reload is run here: opening the file is enough to bring its values in.
    KeyValueStore next(JsonPreferencesStore::open(file, nullptr));
    EXPECT_EQ(next.getKeys(), QSet<QString>{QStringLiteral("globalMode")});
    EXPECT_EQ(next.getBool(QStringLiteral("globalMode")), false);
}

TEST(JsonFileRestart, EveryTypeComesBackFromTheRealFile)
{
    ServiceLocator::instance().reset();
    QTemporaryDir dir;
    // The cfg directory does not exist in a new temporary directory, so the saves below can
    // succeed only if the store creates it.
    const QString file = dir.filePath(QStringLiteral("cfg/preferences.json"));
    {
        KeyValueStore store(JsonPreferencesStore::open(file, nullptr));
        ASSERT_FALSE(store.isFallback());
        ASSERT_TRUE(
            *runTask(store.setString(QStringLiteral("langCode"), QStringLiteral("zh_hans"))));
        ASSERT_TRUE(*runTask(store.setString(QStringLiteral("version"), QStringLiteral("10"))));
        ASSERT_TRUE(*runTask(store.setBool(QStringLiteral("guest"), false)));
        ASSERT_TRUE(*runTask(store.setInt(QStringLiteral("lastCCC"), 1765843200123LL)));
        // The empty second element must keep its place; dropping it on save or load would shorten
        // the list.
        ASSERT_TRUE(*runTask(store.setStringList(
            QStringLiteral("bookmarks"), {QStringLiteral("https://a.example/"), QString()})));
        ASSERT_TRUE(*runTask(store.setInt(QStringLiteral("planDiffPopupCount"), 0)));
        // Set to 0 and then removed: the key must be absent after the restart, not present with a
        // zero.
        ASSERT_TRUE(*runTask(store.remove(QStringLiteral("planDiffPopupCount"))));
    }
    KeyValueStore next(JsonPreferencesStore::open(file, nullptr));
    ASSERT_TRUE(runTask(next.reload()));
    EXPECT_EQ(next.getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    EXPECT_EQ(next.getString(QStringLiteral("version")), QStringLiteral("10"));
    EXPECT_EQ(next.getInt(QStringLiteral("version")), std::nullopt) << "a text stays a text";
    EXPECT_EQ(next.getBool(QStringLiteral("guest")), false);
    EXPECT_EQ(next.getInt(QStringLiteral("lastCCC")), 1765843200123LL);
    EXPECT_EQ(next.getStringList(QStringLiteral("bookmarks")),
              (QStringList{QStringLiteral("https://a.example/"), QString()}));
    EXPECT_FALSE(next.containsKey(QStringLiteral("planDiffPopupCount")));
    // langCode, version, guest, lastCCC and bookmarks; the removed counter is not among them.
    EXPECT_EQ(next.getKeys().size(), 5);
}

// Fallback mode over the real file secure store: the encrypted map comes back from disk.
TEST_F(FallbackTest, EveryTypeComesBackFromTheRealSecureFile)
{
    QTemporaryDir dir;
    // Builds a new store object for each launch over the same directory and options, so the two
    // launches share nothing but the files.
    auto secureFiles = [&dir]() {
        return std::make_shared<corvalen::platform::FileSecureKeyStore>(
            dir.path(), fallbackSecureStoreOptions());
    };
    {
        KeyValueStore store(nullptr, secureFiles());
        ASSERT_TRUE(runTask(store.reload()));
        ASSERT_TRUE(*runTask(store.setBool(QStringLiteral("privacyPolicyAgreed"), true)));
        ASSERT_TRUE(*runTask(store.setInt(QStringLiteral("homeNoticePopupCount"), 3)));
        ASSERT_TRUE(*runTask(store.setString(QStringLiteral("countryCode"), QStringLiteral("ca"))));
        ASSERT_TRUE(*runTask(store.setStringList(QStringLiteral("bookmarks"),
                                                 {QStringLiteral("x"), QStringLiteral("y")})));
    }
    KeyValueStore next(nullptr, secureFiles());
    ASSERT_TRUE(runTask(next.reload()));
    EXPECT_EQ(next.getBool(QStringLiteral("privacyPolicyAgreed")), true);
    EXPECT_EQ(next.getInt(QStringLiteral("homeNoticePopupCount")), 3);
    EXPECT_EQ(next.getString(QStringLiteral("countryCode")), QStringLiteral("ca"));
    EXPECT_EQ(next.getStringList(QStringLiteral("bookmarks")),
              (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(next.getKeys().size(), 4);
}

// The start-up's own path: a preferences file nested 2,000 deep neither stops the store nor
// sends it into fallback mode, and the poison is gone from the next start.
TEST_F(FallbackTest, PoisonedPreferencesFileDoesNotStopTheStart)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2,000 opening and 2,000 closing brackets are well-formed JSON, so this tests the depth
        // of nesting and not broken syntax.
        f.write(QByteArray(2000, '[') + QByteArray(2000, ']'));
    }
    // No fake opener is set in this test, so the factory opens the real preferences file at the
    // path given by this setting.
    corvalen::platform::Settings::instance().setForTesting("preferences_file", file.toStdString());
    auto &locator = ServiceLocator::instance();
    locator.registerSingletonAsync<KeyValueStore>(&keyValueStoreFactory, {}, true);
    ASSERT_TRUE(runTask(locator.isReady<KeyValueStore>()));
    auto store = locator.get<KeyValueStore>();
    // The bad file must count as empty preferences, not as preferences that cannot be opened;
    // otherwise the store would switch to the encrypted map.
    EXPECT_FALSE(store->isFallback());
    EXPECT_TRUE(store->getKeys().isEmpty());
    EXPECT_TRUE(*runTask(store->setBool(QStringLiteral("privacyPolicyAgreed"), true)));
    // The start leaves a file with .bad added to the name beside the preferences file.
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".bad")));
    // Opened without a KeyValueStore around it, to show that the new save left a file that can be
    // read again and holds the value.
    auto next = JsonPreferencesStore::open(file, nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value(QStringLiteral("privacyPolicyAgreed")), StoredJson(true));
    // TearDown does not clear the settings, so the path into this temporary directory is removed
    // here before a later test could use it.
    corvalen::platform::Settings::instance().clearForTesting();
}

} // namespace

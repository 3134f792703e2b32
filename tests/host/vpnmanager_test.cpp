// The tunnel profile manager over the profiles file and the packet-tunnel stand-in.
#include <atomic>

#include <QThread>

#include "platform/tunnel/tunnelstatuscenter.h"
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace {

using Field = host::VPNManager::Field;

// Counts the profile lookups that reach the preferences.
class CountingPreferences final : public platform::TunnelPreferences {
public:
    // Wraps another store and forwards everything to it, so the manager under test behaves as it
    // would with the inner one.
    explicit CountingPreferences(std::shared_ptr<platform::TunnelPreferences> inner)
        : m_inner(std::move(inner))
    {}
    void loadAll(LoadHandler handler) override
    {
        // Counted when the lookup is asked for, before its handler runs, so the count can be
        // reached while the operation behind it is still under way.
        ++loads;
        m_inner->loadAll(std::move(handler));
    }
    void save(platform::TunnelManagerPtr manager, SaveHandler handler) override
    {
        ++saves;
        m_inner->save(std::move(manager), std::move(handler));
    }
    platform::TunnelManagerPtr createManager() override { return m_inner->createManager(); }
    // The inner store's own center, so observers see the real status changes.
    platform::TunnelStatusCenter *statusCenter() override { return m_inner->statusCenter(); }

    // Atomic because lookups may come from another thread than the one on which the test reads the
    // count.
    std::atomic_int loads{0};
    std::atomic_int saves{0};

private:
    std::shared_ptr<platform::TunnelPreferences> m_inner;
};

// Records whether and how a completion ran (it runs on the framework queue).
struct Done {
    // A number and not a flag, so that a second run of the same completion can be told from the
    // first.
    std::atomic_int calls{0};
    std::atomic_bool failed{false};
    // The returned function holds a pointer to this object, which must therefore outlive the
    // operation it is given to.
    host::VPNManager::Completion completion()
    {
        return [this](std::optional<QString> error) {
            // Stored before the count goes up: a test that has seen calls == 1 then reads the
            // outcome of that run and not the initial false.
            failed = error.has_value();
            ++calls;
        };
    }
};

// A null server leaves out the whole protocol object, while an empty string writes one with an
// empty address. These are two different ways for a profile not to match.
json profile(const char *id, const char *server, bool enabled)
{
    json entry = {{"identifier", id}, {"localizedDescription", "x"}, {"enabled", enabled}};
    if (server)
        entry["protocol"] = {{"serverAddress", server}, {"disconnectOnSleep", false}};
    return entry;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = std::make_shared<CountingPreferences>(world.preferences());
        manager = std::make_shared<host::VPNManager>(
            prefs, std::make_shared<host::CoreLibrary>(coreLibrary()),
            QStringLiteral("com.corvalen.mac"));
    }

    void writeProfiles(const json &list)
    {
        QDir().mkpath(QFileInfo(world.profiles()).absolutePath());
        QFile file(world.profiles());
        // A fatal failure here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(list.dump()));
    }

    // Gives null when the file cannot be opened and a discarded value when it is not valid JSON,
    // because parse() is told not to throw.
    json readProfiles()
    {
        QFile file(world.profiles());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return json::parse(file.readAll().toStdString(), nullptr, false);
    }

    // Hands over the values a start needs and returns without waiting. The token, hive and force
    // operations each look the profiles up once, so callers that count lookups must allow for
    // three.
    void storeStartValues()
    {
        const auto t = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };
        manager->tunnelInit(t("corvalen"), t("n"), t("apple"), t("m"), t("14"));
        manager->setToken(t("corvalen"), t("1"), t("tok"), t("dev"), t("2.0"),
                          setDone[0].completion());
        manager->setHive(t("10.1.1.1"), t("443"), t("h"), {}, {}, {}, {}, setDone[1].completion());
        manager->setForce(t("on"), setDone[2].completion());
    }

    // Completions may run after the test body moved on: they live as long as the fixture.
    Done setDone[3];

    // Declared before prefs and manager, so the folder goes away only after the fixture has let go
    // of both; setDone, declared earlier still, goes last.
    TunnelWorld world;
    std::shared_ptr<CountingPreferences> prefs;
    std::shared_ptr<host::VPNManager> manager;
};

TEST_F(ManagerTest, AccessEnablesADisabledProfileAndOnlyTheFirstMatchingOne)
{
    // The first two entries are enabled but have no address or an empty one, so access must pass
    // over them. The entry at index 2 is the first match, and the one at index 3 matches too but
    // must stay as it is.
    writeProfiles({profile("none", nullptr, true), profile("empty", "", true),
                   profile("first", "Corvalen", false), profile("second", "Corvalen", false)});
    Done done;
    manager->access(done.completion());
    ASSERT_TRUE(waitUntil([&]() { return done.calls == 1; }));
    EXPECT_FALSE(done.failed);
    const json list = readProfiles();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2]["enabled"], true);
    EXPECT_EQ(list[3]["enabled"], false);
    // Compares the whole entry: saving the list must not add a protocol or any other field to a
    // profile that had none.
    EXPECT_EQ(list[0], profile("none", nullptr, true));
}

class DisabledProfile : public ManagerTest, public ::testing::WithParamInterface<const char *> {};

// They may not enable it, and have nothing to act on: they complete at once without an
// error (the values wait for the start), instead of leaving the channel to its timeout.
TEST_P(DisabledProfile, OtherCommandsCompleteAtOnceAndLeaveItDisabled)
{
    // json::array() is needed for a list of one, since plain braces around a single json value may
    // be taken as a copy of that value.
    writeProfiles(json::array({profile("p", "Corvalen", false)}));
    Done done;
    const std::string command = GetParam();
    const std::optional<QString> v = QStringLiteral("v");
    // The last branch takes every name not listed before it, so a new command needs a branch of
    // its own or it silently tests setRule.
    if (command == "stop")
        manager->stop(done.completion());
    else if (command == "sethive")
        manager->setHive(v, v, v, v, v, v, v, done.completion());
    else if (command == "settoken")
        manager->setToken(v, v, v, v, v, done.completion());
    else if (command == "setforce")
        manager->setForce(v, done.completion());
    else
        manager->setRule(v, done.completion());
    ASSERT_TRUE(waitUntil([&]() { return done.calls == 1; }));
    EXPECT_FALSE(done.failed);
    // One lookup, with no second try after finding the profile disabled.
    EXPECT_EQ(prefs->loads, 1);
    EXPECT_EQ(readProfiles()[0]["enabled"], false);
    // The file check alone would miss a profile that was enabled and then put back; no save at all
    // rules that out.
    EXPECT_EQ(prefs->saves, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, DisabledProfile,
                         ::testing::Values("stop", "sethive", "settoken", "setforce", "setrule"));

TEST_F(ManagerTest, ValuesSetBeforeAnyProfileAreKeptForTheStart)
{
    auto extension = world.startExtension();
    Done rule;
    manager->setRule(QStringLiteral("r+"), rule.completion());
    // The manager has no timer of its own: a value waiting for a profile is never answered.
    ASSERT_TRUE(waitUntil([&]() { return rule.calls == 1; })) << "no profile yet: answered at once";
    EXPECT_FALSE(rule.failed);
    EXPECT_EQ(manager->value(Field::rules), QStringLiteral("r+"));
    EXPECT_FALSE(QFile::exists(world.profiles())) << "and no profile made";

    // Sets everything but the rules, so the "r+" seen at the extension can only come from the
    // earlier setRule call.
    storeStartValues();
    Done start;
    manager->start({}, start.completion());
    ASSERT_TRUE(waitUntil([&]() { return start.calls == 1; }));
    EXPECT_FALSE(start.failed);
    // The start's completion does not prove that the extension has written its record yet, so the
    // record is waited for separately.
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }));
    EXPECT_EQ(world.received("start")[0]["options"]["rules"], "r+");
}

TEST_F(ManagerTest, DamagedFileIsKeptAsideAndAccessCreatesTheProfileAfresh)
{
    QDir().mkpath(QFileInfo(world.profiles()).absolutePath());
    QFile file(world.profiles());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // JSON cut off after a key, which no parser can complete.
    file.write("[{\"identifier\":");
    file.close();
    Done done;
    manager->access(done.completion());
    ASSERT_TRUE(waitUntil([&]() { return done.calls == 1; }));
    EXPECT_FALSE(done.failed);
    // The damaged bytes must survive unchanged under the .bad name, so that nothing of the user's
    // file is lost.
    EXPECT_EQ(contentsOf(world.profiles() + QStringLiteral(".bad")),
              QByteArray("[{\"identifier\":"));
    // Searches the raw text, space after the colon included, so it also depends on the file being
    // written in indented form.
    EXPECT_TRUE(contentsOf(world.profiles()).contains("\"serverAddress\": \"Corvalen\""));
}

TEST_F(ManagerTest, SaveErrorReachesTheCompletion)
{
    // A file where the profiles' folder should be: nothing can be saved there, not even by root.
    QFile blocker(world.path(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto blocked = std::make_shared<host::VPNManager>(
        std::make_shared<platform::FileTunnelPreferences>(
            world.path(QStringLiteral("blocker/profiles.json")), world.socket()),
        std::make_shared<host::CoreLibrary>(coreLibrary()), QStringLiteral("com.corvalen.mac"));
    Done done;
    blocked->access(done.completion());
    ASSERT_TRUE(waitUntil([&]() { return done.calls == 1; }));
    EXPECT_TRUE(done.failed);
    // A failed save must leave nothing half done: no connection, and no observer for a profile
    // that was never stored.
    EXPECT_FALSE(blocked->connected());
    EXPECT_FALSE(blocked->hasStatusObserver());
}

TEST_F(ManagerTest, FirstStartWithoutObserverLooksUpTwice)
{
    auto extension = world.startExtension();
    storeStartValues();
    Done start;
    manager->start(QStringLiteral("1"), start.completion());
    ASSERT_TRUE(waitUntil([&]() { return start.calls == 1; }));
    EXPECT_FALSE(start.failed);
    // The three set operations looked up once each (no profile yet), the start twice.
    EXPECT_EQ(prefs->loads, 5);
    // Nothing in this test registered an observer, so the start must have done it.
    EXPECT_TRUE(manager->hasStatusObserver());
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }));
    // The first argument of start() reaches the extension as the tlsMode option.
    EXPECT_EQ(world.received("start")[0]["options"]["tlsMode"], "1");
}

TEST_F(ManagerTest, FirstStartWithAnObserverStartsOnTheNewProfileAtOnce)
{
    auto extension = world.startExtension();
    storeStartValues();
    // Lets the three lookups of the set operations be counted first, so that the total checked
    // below is settled.
    ASSERT_TRUE(waitUntil([&]() { return prefs->loads == 3; }));
    // Registering the observer beforehand is the one difference from the test above, and it saves
    // the start its second lookup: 3 + 1 = 4 here against 3 + 2 = 5 there.
    manager->statusChangeObserverInit();
    Done start;
    manager->start({}, start.completion());
    ASSERT_TRUE(waitUntil([&]() { return start.calls == 1; }));
    EXPECT_EQ(prefs->loads, 4);
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }));
}

TEST_F(ManagerTest, LeavingConnectedLooksTheProfileUpOnce)
{
    auto extension = world.startExtension();
    Done access;
    // Creates the profile first, so the start below finds one.
    manager->access(access.completion());
    ASSERT_TRUE(waitUntil([&]() { return access.calls == 1; }));
    storeStartValues();
    Done start;
    manager->start({}, start.completion());
    ASSERT_TRUE(waitUntil([&]() { return manager->connected(); }));

    // Taken once connected, so the lookups made on the way up do not matter and only those caused
    // by the stop are measured.
    const int before = prefs->loads;
    Done stop;
    manager->stop(stop.completion());
    ASSERT_TRUE(waitUntil([&]() { return !manager->connected(); }));
    // The stop's own lookup, then one "access" for connected -> disconnecting; the change
    // disconnecting -> disconnected runs nothing.
    ASSERT_TRUE(waitUntil([&]() { return prefs->loads == before + 2; }));
    // Here waitUntil() is meant to run out: it watches for 300 ms that no further lookup comes. If
    // before were 5, the count must reach 7 and an 8 would fail.
    EXPECT_FALSE(waitUntil([&]() { return prefs->loads > before + 2; }, 300ms));
}

TEST_F(ManagerTest, StatusOfAnotherServerAddressChangesNothing)
{
    auto extension = world.startExtension();
    // Both profiles are enabled, which leaves the server address as the only thing that can keep
    // the manager from following the first one.
    writeProfiles({profile("other", "Elsewhere", true), profile("ours", "Corvalen", true)});
    Done access;
    manager->access(access.completion());
    ASSERT_TRUE(waitUntil([&]() { return access.calls == 1; }));

    std::atomic_int changes{0};
    // The status center is also the context object, so the lambda runs in the thread it lives in,
    // which the check inside requires to be the application's main thread.
    QObject::connect(prefs->statusCenter(), &platform::TunnelStatusCenter::statusDidChange,
                     prefs->statusCenter(), [&](const platform::TunnelManagerPtr &changed) {
                         EXPECT_EQ(changed->identifier(), QStringLiteral("other"));
                         EXPECT_EQ(QThread::currentThread(),
                                   QCoreApplication::instance()->thread());
                         ++changes;
                     });
    // Another configuration of the app starts the tunnel, through a second client.
    std::atomic_bool started{false};
    auto other = world.preferences();
    // A separate store over the same file and socket, which starts the tunnel without going
    // through the manager under test. Index 0 is the "other" profile written above.
    other->loadAll([&](QList<platform::TunnelManagerPtr> managers, std::optional<QString>) {
        managers[0]->connection()->startTunnel({{QStringLiteral("app"), QStringLiteral("x")}});
        started = true;
    });
    ASSERT_TRUE(waitUntil([&]() { return started.load(); }));
    ASSERT_TRUE(waitUntil([&]() {
        const auto starts = world.received("start");
        return !starts.empty() && starts.back()["profile"] == "other";
    }));
    // The changes must have been delivered before the last check, which would otherwise pass
    // merely because no status had arrived yet.
    ASSERT_TRUE(waitUntil([&]() { return changes >= 2; }));
    EXPECT_FALSE(waitUntil([&]() { return manager->connected(); }, 300ms));
}

} // namespace
} // namespace corvalen::testing

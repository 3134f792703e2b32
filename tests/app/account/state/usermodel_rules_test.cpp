// The account model's rules on records set directly: who is signed in, the user type,
// the plan time and data left, and what setUser carries over from the record before.
#include <QDateTime>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/foundation/planaccess.h"
#include "tests/app/service/api_env.h"
#include "tests/support/app/countingtunnelcontrol.h"
#include "tests/support/app/scopedentry.h"
#include "tests/support/userrecords.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;

namespace {

// Gives each test a model of its own, made after the ApiEnv set-up and dropped before its
// tear-down, so the model lives only while those surroundings are in place.
class UserRules : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // The log context is reached through free functions, not through the model, so it could
        // still hold the uid and name of an earlier test.
        clearLogContextForTesting();
        m_users = std::make_unique<UserModel>();
        // Connected before the wait below, so a type change during loading would land in the list
        // too.
        QObject::connect(m_users.get(), &UserModel::userTypeChanged, m_users.get(),
                         [this](const QString &type) { m_typeChanges.append(type); });
        runTask(m_users->whenReady());
    }
    void TearDown() override
    {
        m_users.reset();
        ApiEnv::TearDown();
    }

    // A record that passes isSignedIn, with ten days left on a vip plan. Tests change only the
    // fields they are about.
    static UserRecord signedIn(const char *uid = "7")
    {
        UserRecord user = userRecord(QString::fromLatin1(uid), QStringLiteral("ann"),
                                     QStringLiteral("tk"), {{"status", "ok"}});
        user.type = QStringLiteral("vip");
        user.endTime = QDateTime::currentDateTime().addDays(10);
        return user;
    }

    std::unique_ptr<UserModel> m_users;
    // The lambda in SetUp appends here. Members are destroyed in reverse order, so this list would
    // go before m_users; resetting the model in TearDown keeps a late signal from reaching a
    // destroyed list.
    QStringList m_typeChanges;
};

struct SignInCase {
    const char *name;
    const char *uid;
    const char *userName;
    const char *token;
    Json data;
    bool expected;
};

class SignedInRule : public ::testing::TestWithParam<SignInCase> {};

TEST_P(SignedInRule, DecidesOnIdentityAndStatus)
{
    const auto &c = GetParam();
    UserRecord user = userRecord(QString::fromLatin1(c.uid), QString::fromLatin1(c.userName),
                                 QString::fromLatin1(c.token), c.data);
    EXPECT_EQ(isSignedIn(std::optional<UserRecord>(user)), c.expected);
}

// Of the failed statuses here, "not time" and "not flow" still count as signed in, and the
// comparison minds upper and lower case. The identity rows keep status ok and spoil one field
// each, so that field alone makes the answer false. A uid of "0" counts as no uid.
INSTANTIATE_TEST_SUITE_P(
    Records, SignedInRule,
    ::testing::Values(
        SignInCase{"StatusOk", "7", "ann", "tk", {{"status", "ok"}}, true},
        SignInCase{
            "PlanTimeUsedUp", "7", "ann", "tk", {{"status", "fail"}, {"reason", "not time"}}, true},
        SignInCase{
            "PlanDataUsedUp", "7", "ann", "tk", {{"status", "fail"}, {"reason", "not flow"}}, true},
        SignInCase{"ReasonCaseDiffers",
                   "7",
                   "ann",
                   "tk",
                   {{"status", "fail"}, {"reason", "Not time"}},
                   false},
        SignInCase{"NoData", "7", "ann", "tk", {{"status", "fail"}, {"reason", "no data"}}, false},
        SignInCase{"UidZero", "0", "ann", "tk", {{"status", "ok"}}, false},
        SignInCase{"EmptyUid", "", "ann", "tk", {{"status", "ok"}}, false},
        SignInCase{"EmptyName", "7", "", "tk", {{"status", "ok"}}, false},
        SignInCase{"EmptyToken", "7", "ann", "", {{"status", "ok"}}, false},
        SignInCase{"EmptyDataMap", "7", "ann", "tk", Json::object(), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SignedInRuleWithoutRecord, IsFalse)
{
    EXPECT_FALSE(isSignedIn(std::optional<UserRecord>()));
    // Token, uid and an ok status are all present, so the name left empty is what makes this
    // false.
    UserRecord guest;
    guest.token = QStringLiteral("guest-token");
    guest.uid = QStringLiteral("99");
    guest.data = {{"status", "ok"}};
    EXPECT_FALSE(isSignedIn(std::optional<UserRecord>(guest))) << "a guest has no name";
}

struct TypeCase {
    const char *name;
    int record; // 0 none, 1 guest, 2 signed in
    const char *planType;
    const char *reason;
    // Used only for record 2. Fractions are allowed, and a negative number means a plan that has
    // ended.
    double hoursLeft;
    bool newUser;
    bool neverPurchased;
    const char *expected;
};

class UserTypeRule : public UserRules, public ::testing::WithParamInterface<TypeCase> {};

// The type is asked for after the record and both flags are in place, so each row checks the
// combination and not a step on the way.
TEST_P(UserTypeRule, FollowsTheRecordAndTheFlags)
{
    const auto &c = GetParam();
    if (c.record == 1) {
        m_users->setUser(userRecord(QStringLiteral("99"), QString(), QStringLiteral("guest-token"),
                                    {{"status", "ok"}}));
    } else if (c.record == 2) {
        UserRecord user = signedIn();
        user.type = QString::fromLatin1(c.planType);
        // An empty reason keeps the ok status from signedIn().
        if (*c.reason)
            user.data = {{"status", "fail"}, {"reason", c.reason}};
        // In milliseconds so that parts of a second survive: 0.9 / 3600 hours times 3600 * 1000
        // comes to about 900 ms, and -1 hour lies 3600000 ms in the past.
        user.endTime = QDateTime::currentDateTime().addMSecs(qint64(c.hoursLeft * 3600 * 1000));
        m_users->setUser(user);
    }
    m_users->setIsNewUser(c.newUser);
    m_users->setUserNeverPurchased(c.neverPurchased);
    EXPECT_EQ(userTypeOf(*m_users), QString::fromLatin1(c.expected));
}

// The rows follow the order of precedence. Nobody is "anonymous" and a nameless user "guest" even
// with both flags true. Once signed in, the new-user flag wins over a used-up plan. After that the
// plan type shows while time and data are left and it is neither empty nor "free"; otherwise the
// never-purchased flag picks "free" or "free_purchased".
INSTANTIATE_TEST_SUITE_P(
    Users, UserTypeRule,
    ::testing::Values(
        TypeCase{"Nobody", 0, "", "", 0, true, true, "anonymous"},
        TypeCase{"Guest", 1, "", "", 0, true, true, "guest"},
        TypeCase{"NewUserEvenWhenTimeIsOut", 2, "vip", "not time", 0, true, false, "new"},
        TypeCase{"PlanType", 2, "vip", "", 48, false, false, "vip"},
        TypeCase{"TimeUsedUpPurchased", 2, "vip", "not time", 48, false, false, "free_purchased"},
        TypeCase{"DataUsedUpNeverPurchased", 2, "vip", "not flow", 48, false, true, "free"},
        TypeCase{"UnderOneSecondLeft", 2, "vip", "", 0.9 / 3600, false, true, "free"},
        TypeCase{"PlanEnded", 2, "vip", "", -1, false, false, "free_purchased"},
        TypeCase{"NoPlanType", 2, "", "", 48, false, true, "free"},
        TypeCase{"FreePlanPurchasedBefore", 2, "free", "", 48, false, false, "free_purchased"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UserRules, RemainingTimeIsZeroUnderOneSecond)
{
    EXPECT_EQ(remainingTime(*m_users), 0ms);
    UserRecord user = signedIn();
    user.endTime = QDateTime::currentDateTime().addMSecs(900);
    m_users->setUser(user);
    EXPECT_EQ(remainingTime(*m_users), 0ms);
    user.endTime = QDateTime::currentDateTime().addSecs(-30);
    m_users->setUser(user);
    EXPECT_EQ(remainingTime(*m_users), 0ms);
    // A missing end time counts as no time left, unlike a missing flow, which reads as unlimited
    // data.
    user.endTime.reset();
    m_users->setUser(user);
    EXPECT_EQ(remainingTime(*m_users), 0ms);
    user.endTime = QDateTime::currentDateTime().addSecs(3600);
    m_users->setUser(user);
    // A little time passes between setting the end and asking, so the result lies just below 3600
    // s. The lower bound allows ten seconds for that.
    EXPECT_GT(remainingTime(*m_users), 3590s);
    EXPECT_LE(remainingTime(*m_users), 3600s);
}

struct DataLeftCase {
    const char *name;
    bool record;
    std::optional<double> flow;
    const char *expected;
};

class DataLeftRule : public UserRules, public ::testing::WithParamInterface<DataLeftCase> {};

TEST_P(DataLeftRule, WritesTheBytesLeft)
{
    if (GetParam().record) {
        UserRecord user = signedIn();
        user.flow = GetParam().flow;
        m_users->setUser(user);
    }
    // Read as UTF-8 because the sign for unlimited data lies outside Latin-1.
    EXPECT_EQ(dataLeftText(*m_users), QString::fromUtf8(GetParam().expected));
}

// The text has whole numbers in steps of 1024: 1536 / 1024 = 1.5 is written "2 KB", and 1288490189
// / 1073741824 is about 1.2 and is written "1 GB". Half a byte, a negative count and a count too
// large for the units all read "0 B".
INSTANTIATE_TEST_SUITE_P(Flows, DataLeftRule,
                         ::testing::Values(DataLeftCase{"NoUser", false, 0.0, "0 B"},
                                           DataLeftCase{"NothingLeft", true, 0.0, "0 B"},
                                           DataLeftCase{"Unlimited", true, std::nullopt, "∞"},
                                           DataLeftCase{"Bytes", true, 512.0, "512 B"},
                                           DataLeftCase{"HalfAByte", true, 0.5, "0 B"},
                                           DataLeftCase{"Negative", true, -4096.0, "0 B"},
                                           DataLeftCase{"KilobytesRounded", true, 1536.0, "2 KB"},
                                           DataLeftCase{"TwoKilobytes", true, 2048.0, "2 KB"},
                                           DataLeftCase{"Gigabytes", true, 53687091200.0, "50 GB"},
                                           DataLeftCase{"GigabytesRoundedDown", true, 1288490189.0,
                                                        "1 GB"},
                                           DataLeftCase{"BeyondTheUnits", true, 1.3e28, "0 B"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The plans' accesses as the account sees them: only "ord-8" is known.
class KnownAccesses final : public PlanAccessSource {
public:
    std::optional<AccessRecord> findAccess(const QString &oid) const override
    {
        if (oid != QLatin1String("ord-8"))
            return std::nullopt;
        AccessRecord access;
        access.oid = oid;
        return access;
    }
};

struct CarryCase {
    const char *name;
    // No value means the new record lacks the count, so the record before fills it in; 0 is a
    // count like any other.
    std::optional<int> newDevices;
    std::optional<int> newCheckedIn;
    const char *newOid;
    // expected
    std::optional<int> devices;
    std::optional<int> checkedIn;
    const char *planOid; // "" none
};

class CarryOver : public UserRules, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(CarryOver, TakesWhatTheNewRecordLacks)
{
    const auto &c = GetParam();
    // Registered before the first setUser, as the lookup by order happens there, and removed at
    // the end of the test body, before TearDown drops the model.
    ScopedEntry<PlanAccessSource> accesses(std::make_shared<KnownAccesses>());
    // The accesses do not know the old order; the previous record holds its own access for
    // "ord-1".
    UserRecord before = signedIn();
    before.oid = QStringLiteral("ord-1");
    before.deviceCount = 2;
    before.checkedInCount = 3;
    before.checkInLimit = 5;
    m_users->setUser(before);
    AccessRecord kept;
    kept.oid = QStringLiteral("ord-1");
    kept.link = 4;
    // Has to follow setUser, because the access goes on the record the model holds now.
    // KnownAccesses has nothing for "ord-1", so finding this access later proves that it was
    // carried over and not looked up.
    m_users->setPlanAccess(kept);

    UserRecord after = signedIn();
    after.oid = QString::fromLatin1(c.newOid);
    after.deviceCount = c.newDevices;
    after.checkedInCount = c.newCheckedIn;
    m_users->setUser(after);

    const auto &user = *m_users->user();
    EXPECT_EQ(user.deviceCount, c.devices);
    EXPECT_EQ(user.checkedInCount, c.checkedIn);
    // No row gives the new record a limit, so the 5 must come from the record before.
    EXPECT_EQ(user.checkInLimit, std::optional<int>(5));
    if (*c.planOid) {
        ASSERT_TRUE(user.planAccess);
        EXPECT_EQ(user.planAccess->oid, QString::fromLatin1(c.planOid));
    } else {
        EXPECT_FALSE(user.planAccess) << "an order the accesses lack gives no access";
    }
}

// Counts that are given win, even 0 over 3. With another order the missing counts are still
// carried over, but the old access is not: "ord-8" gets a looked-up access and "ord-9" gets none,
// so the account doesn't keep the access of an order it has left.
INSTANTIATE_TEST_SUITE_P(Records, CarryOver,
                         ::testing::Values(CarryCase{"SameOrderKeepsEverything", std::nullopt,
                                                     std::nullopt, "ord-1", 2, 3, "ord-1"},
                                           CarryCase{"NewCountsWin", 1, 0, "ord-1", 1, 0, "ord-1"},
                                           CarryCase{"OtherOrderIsLookedUp", std::nullopt,
                                                     std::nullopt, "ord-9", 2, 3, ""},
                                           CarryCase{"OtherKnownOrderIsTaken", std::nullopt,
                                                     std::nullopt, "ord-8", 2, 3, "ord-8"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The check-in counts are asked for again when another user arrives or the plan's access
// was just looked up (which needs registered accesses); not for the same user and plan, nor
// when nobody is left.
struct CheckinDueCase {
    const char *name;
    const char *nextUid; // nullptr: the user is cleared
    const char *nextOid;
    bool accesses;
    int due;
};

class CheckinDue : public UserRules, public ::testing::WithParamInterface<CheckinDueCase> {};

TEST_P(CheckinDue, FollowsTheUserAndTheLookedUpAccess)
{
    const auto &c = GetParam();
    std::optional<ScopedEntry<PlanAccessSource>> accesses;
    if (c.accesses)
        accesses.emplace(std::make_shared<KnownAccesses>());
    UserRecord before = signedIn("7");
    before.oid = QStringLiteral("ord-1");
    m_users->setUser(before);
    AccessRecord kept;
    kept.oid = QStringLiteral("ord-1");
    m_users->setPlanAccess(kept);

    // Made only now, so that the arrival of the first user isn't counted.
    QSignalSpy due(m_users.get(), &UserModel::checkinDue);
    if (c.nextUid) {
        UserRecord after = signedIn(c.nextUid);
        after.oid = QString::fromLatin1(c.nextOid);
        m_users->setUser(after);
    } else {
        m_users->clearUser();
    }
    EXPECT_EQ(due.count(), c.due);
}

// AnotherPlan is due although KnownAccesses has nothing for "ord-9": the lookup itself counts, not
// what it finds. Without a source there is no lookup, and the same change of plan stays silent.
// AnotherUser keeps the plan, which leaves the new uid as the cause.
INSTANTIATE_TEST_SUITE_P(Changes, CheckinDue,
                         ::testing::Values(CheckinDueCase{"SameUserAndPlan", "7", "ord-1", true, 0},
                                           CheckinDueCase{"AnotherUser", "8", "ord-1", true, 1},
                                           CheckinDueCase{"AnotherPlan", "7", "ord-9", true, 1},
                                           CheckinDueCase{"AnotherPlanWithoutAccesses", "7",
                                                          "ord-9", false, 0},
                                           CheckinDueCase{"Nobody", nullptr, "", true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The node selection hears of plan time only while its re-match is still to come.
struct PlanTimeCase {
    const char *name;
    bool reselectDone;
    int daysLeft;
    int heard;
};

class PlanTimeAvailable : public UserRules, public ::testing::WithParamInterface<PlanTimeCase> {};

TEST_P(PlanTimeAvailable, IsToldWhileTheReMatchIsDue)
{
    const auto &c = GetParam();
    // Set before the record, because the signal is sent or held back when setUser runs.
    m_users->setNodeReselectDone(c.reselectDone);
    QSignalSpy heard(m_users.get(), &UserModel::planTimeAvailable);
    UserRecord user = signedIn();
    user.endTime = QDateTime::currentDateTime().addDays(c.daysLeft);
    m_users->setUser(user);
    EXPECT_EQ(heard.count(), c.heard);
    EXPECT_EQ(m_users->nodeReselectDone(), c.reselectDone) << "whoever re-matches sets it";
}

INSTANTIATE_TEST_SUITE_P(Users, PlanTimeAvailable,
                         ::testing::Values(PlanTimeCase{"DueWithTimeLeft", false, 10, 1},
                                           PlanTimeCase{"DueWithoutTime", false, -1, 0},
                                           PlanTimeCase{"AlreadyDone", true, 10, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two reports with separate conditions: analytics hears of a user when the uid changes, and
// userTypeChanged is sent when the type changes. Setting an equal record again triggers neither.
TEST_F(UserRules, SameUidAndTypeReportTheUserOnce)
{
    m_users->setUser(signedIn("7"));
    m_users->setUser(signedIn("7"));
    EXPECT_EQ(m_analytics->userIds, QStringList{QStringLiteral("7")});
    EXPECT_EQ(m_typeChanges, QStringList{QStringLiteral("vip")});
    EXPECT_EQ(logContext().value(QStringLiteral("uid")).toString(), QStringLiteral("7"));
    EXPECT_EQ(logContext().value(QStringLiteral("name")).toString(), QStringLiteral("ann"));
    EXPECT_EQ(logContext().value(QStringLiteral("user_type")).toString(), QStringLiteral("vip"));

    m_users->setUser(signedIn("8"));
    EXPECT_EQ(m_analytics->userIds, (QStringList{QStringLiteral("7"), QStringLiteral("8")}));
    EXPECT_EQ(m_typeChanges.size(), 1) << "the type stayed vip";

    m_users->clearUser();
    EXPECT_EQ(m_analytics->userIds.last(), QString());
    EXPECT_EQ(m_typeChanges.last(), QStringLiteral("anonymous"));
    EXPECT_TRUE(logContext().value(QStringLiteral("uid")).isNull());
    EXPECT_FALSE(currentUser());
}

TEST_F(UserRules, AFlagIsStoredOnlyWhenTheTypeShowsIt)
{
    // Held in memory only: without a user the type is "anonymous" before and after, so nothing is
    // stored and no change is reported.
    m_users->setIsNewUser(true);
    processEvents();
    EXPECT_TRUE(m_users->isNewUser());
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("isNewUser"))) << "nobody is signed in";
    EXPECT_TRUE(m_typeChanges.isEmpty());

    // Back to false before the sign-in; otherwise the type would go straight to "new", and the
    // step from "vip" to "new" that stores the flag wouldn't take place.
    m_users->setIsNewUser(false);
    m_users->setUser(signedIn());
    m_users->setIsNewUser(true);
    processEvents();
    EXPECT_EQ(userTypeOf(*m_users), QStringLiteral("new"));
    EXPECT_EQ(m_store->getBool(QStringLiteral("isNewUser")), std::optional<bool>(true));
    EXPECT_EQ(m_typeChanges, (QStringList{QStringLiteral("vip"), QStringLiteral("new")}));

    // Turning the flag off removes the key instead of storing false; a model that starts later
    // reads a missing key as false.
    m_users->setIsNewUser(false);
    processEvents();
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("isNewUser")));
}

TEST_F(UserRules, TheFlagsAreReadFromThePreferences)
{
    // The fixture's model has finished reading by now, so a second one is needed to see the stored
    // value.
    runTask(m_store->setBool(QStringLiteral("userNeverPurchased"), true));
    UserModel fresh;
    runTask(fresh.whenReady());
    EXPECT_TRUE(fresh.userNeverPurchased());
    EXPECT_FALSE(fresh.isNewUser());
}

// A new user reaches a helper-carried tunnel that is down at once; anything else waits for
// the next connect.
struct TokenPushCase {
    const char *name;
    bool helper;
    bool up;
    const char *nextUid;
    int pushes;
};

// GoogleTest finds this through the argument's namespace and prints the case name; without it the
// struct would be shown as raw bytes, pointers included.
void PrintTo(const TokenPushCase &c, std::ostream *out)
{
    *out << c.name;
}

class UserTunnel : public UserRules {
protected:
    void SetUp() override
    {
        UserRules::SetUp();
        // User 7 is in place before the control is registered, so this first sign-in can't push a
        // token and the counters start from zero.
        m_users->setUser(signedIn("7"));
        m_registered.emplace(m_tunnel);
    }
    void TearDown() override
    {
        // Taken out first so that nothing the model does on its way out reaches the counting
        // control.
        m_registered.reset();
        UserRules::TearDown();
    }

    std::shared_ptr<CountingTunnelControl> m_tunnel = std::make_shared<CountingTunnelControl>();
    std::optional<ScopedTunnelControl> m_registered;
};

class TunnelOfTheUser : public UserTunnel, public ::testing::WithParamInterface<TokenPushCase> {};

TEST_P(TunnelOfTheUser, GetsTheNewUsersTokenThroughTheHelperWhileDown)
{
    const auto &c = GetParam();
    m_tunnel->helper = c.helper;
    m_tunnel->up = c.up;
    m_users->setUser(signedIn(c.nextUid));
    EXPECT_EQ(m_tunnel->pushes, c.pushes);
    EXPECT_EQ(m_tunnel->stops, 0);
}

// The first row is the one that pushes: helper, tunnel down, new uid. Each of the others changes
// one of those three conditions and expects no push.
INSTANTIATE_TEST_SUITE_P(Cases, TunnelOfTheUser,
                         ::testing::Values(TokenPushCase{"HelperDownNewUser", true, false, "8", 1},
                                           TokenPushCase{"HelperDownSameUser", true, false, "7", 0},
                                           TokenPushCase{"HelperUp", true, true, "8", 0},
                                           TokenPushCase{"Extension", false, false, "8", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UserTunnel, IsStoppedThroughTheRegisteredControl)
{
    m_tunnel->up = true;
    // No tunnel is passed in; the function finds the control through the registration, which the
    // stop count confirms.
    runTask(stopAccountTunnel());
    EXPECT_EQ(m_tunnel->stops, 1);
    EXPECT_EQ(m_tunnel->pushes, 0);
}

} // namespace

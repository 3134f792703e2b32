// The access model: the lists, their order, the purchase flags it derives and the plan
// access it keeps on the user, against the demo service and a scripted server.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/plans/state/accessmodel.h"
#include "tests/app/service/api_env.h"
#include "tests/support/app/scopedentry.h"
#include "tests/support/userrecords.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace {

// Writes a time in UTC with no zone mark and drops the milliseconds, so a test that depends on
// exact gaps must start from a whole second.
QString serverTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Holds a user model and an access model joined to each other but not yet to a server. Derived
// fixtures add the server with useHost, and a test then calls signIn before it loads.
class AccessEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_users = std::make_unique<UserModel>();
        // The user model finishes its own start before a test sets a user on it.
        runTask(m_users->whenReady());
        m_accesses = std::make_shared<AccessModel>();
        m_accesses->setUserModel(m_users.get());
        // Enters the model as the PlanAccessSource for as long as m_source holds a value, which is
        // until TearDown resets it.
        m_source.emplace(m_accesses);
    }
    void TearDown() override
    {
        // The reverse of SetUp. The entry goes before the model it offers, and the access model
        // goes before the user model, to which it was given a bare pointer.
        m_source.reset();
        m_accesses.reset();
        m_users.reset();
        // Both are process-wide. The sign-in action set by the revoked tests captures a local list
        // by reference, so it must not outlive its test.
        setRevokedSignInAction({});
        RemoteConfig::shared().hooks().hasNavigatorContext = {};
        ApiEnv::TearDown();
    }

    // Puts a user straight into the model, with no sign-in request. `oid` names the order the
    // user's plan belongs to, and `init` is the account start, left empty when a test has none. A
    // second call replaces the record and so acts as a change of user data.
    void signIn(const QString &token, const QString &oid, std::optional<QDateTime> init = {})
    {
        UserRecord user = userRecord(QString::fromLatin1(demo::kDemoUserUid),
                                     QStringLiteral("demo"), token, {{"status", "ok"}});
        user.oid = oid;
        user.type = QStringLiteral("vip");
        user.endTime = QDateTime::currentDateTime().addDays(30);
        user.init = init;
        m_users->setUser(user);
    }

    static QStringList oids(const QList<AccessRecord> &list)
    {
        QStringList out;
        for (const auto &a : list)
            out.append(a.oid.value_or(QStringLiteral("-")));
        return out;
    }

    std::unique_ptr<UserModel> m_users;
    std::shared_ptr<AccessModel> m_accesses;
    std::optional<ScopedEntry<PlanAccessSource>> m_source;
};

// Runs the models against the demo service, whose replies come from its own accounts and whose
// request log the tests count.
class DemoAccesses : public AccessEnv {
protected:
    void SetUp() override
    {
        AccessEnv::SetUp();
        // Port 0 asks for a free port, so runs do not collide. A result of 0 means that listening
        // failed.
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
        // A new user starts a check-in status request, whose reply notifies the user's
        // listeners; these counts leave it out.
        m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
    }
    demo::DemoService m_demo;
};

TEST_F(DemoAccesses, FillsTheListsAndTheUsersPlanAccess)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    signIn(token, QString::fromLatin1(demo::kDemoPlanOid),
           QDateTime::currentDateTime().addDays(-200));
    // The spies are made after signIn, so the change it causes is not counted.
    QSignalSpy accessChanges(m_accesses.get(), &AccessModel::changed);
    QSignalSpy userChanges(m_users.get(), &UserModel::changed);
    runTask(m_accesses->loadAccesses(token));

    EXPECT_EQ(oids(m_accesses->enabled()), (QStringList{QString::fromLatin1(demo::kDemoSecondOid),
                                                        QString::fromLatin1(demo::kDemoPlanOid)}))
        << "the newest payment first";
    EXPECT_EQ(oids(m_accesses->disabled()), QStringList{QString::fromLatin1(demo::kDemoOldOid)})
        << "\"Disable\" counts as disable; the paying one counts for nothing";
    EXPECT_TRUE(m_accesses->lastResponse().contains("accesses"));
    EXPECT_FALSE(m_accesses->busy());
    EXPECT_EQ(accessChanges.count(), 1);
    ASSERT_TRUE(m_users->user()->planAccess);
    EXPECT_EQ(m_users->user()->planAccess->link, 3);
    // The load gives the user a plan access with 3 devices, which is the one change counted here.
    // The second load below brings the same allowance and leaves the count at 1.
    EXPECT_EQ(userChanges.count(), 1) << "a new device allowance tells the user's listeners";
    EXPECT_FALSE(m_users->userNeverPurchased());
    EXPECT_FALSE(m_users->isNewUser());

    // The same allowance again: the user's listeners hear nothing.
    runTask(m_accesses->loadAccesses(token));
    EXPECT_EQ(userChanges.count(), 1);
    EXPECT_EQ(m_accesses->findAccess(QString::fromLatin1(demo::kDemoOldOid))->state,
              QStringLiteral("disable"));
    // An order that is in neither list gives nullopt and not an empty record.
    EXPECT_EQ(m_accesses->findAccess(QString::fromLatin1(demo::kDemoUpgradeOid)), std::nullopt);

    // Another order of the user is looked up in the lists when the record changes.
    signIn(token, QString::fromLatin1(demo::kDemoOldOid));
    ASSERT_TRUE(m_users->user()->planAccess);
    EXPECT_EQ(m_users->user()->planAccess->oid, QString::fromLatin1(demo::kDemoOldOid));
    EXPECT_EQ(m_users->user()->planAccess->link, 2);
}

// The token is taken by value, so it stays valid in the coroutine's frame across the awaits. The
// model is a reference and must outlive the task, which holds here because runTask waits for the
// end.
QCoro::Task<void> loadTwice(AccessModel &model, QString token)
{
    // Tasks start at once: the second finds the first running.
    QCoro::Task<void> first = model.loadAccesses(token);
    QCoro::Task<void> second = model.loadAccesses(token);
    // The second is awaited first: it must come to an end by itself, having sent nothing, and the
    // first then completes the one real load.
    co_await std::move(second);
    co_await std::move(first);
}

TEST_F(DemoAccesses, RunsOnceAtATime)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    signIn(token, QString::fromLatin1(demo::kDemoPlanOid));
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    runTask(loadTwice(*m_accesses, token));
    // Two overlapping calls give one request and one change signal, so the call that was turned
    // away neither asks the server nor notifies.
    EXPECT_EQ(
        demo::DemoAccounts::of(m_demo).requestsTo(QStringLiteral("/api/v3/user/access/get")).size(),
        1);
    EXPECT_EQ(changes.count(), 1);
    // A load after the first has ended does send a request, which brings the log to 2: the guard
    // holds only while a load is running.
    runTask(m_accesses->loadAccesses(token));
    EXPECT_EQ(
        demo::DemoAccounts::of(m_demo).requestsTo(QStringLiteral("/api/v3/user/access/get")).size(),
        2);
}

// `screenTree` is what the navigator hook answers, and `toAccount` says whether the revoked
// sign-in action is then expected to run.
struct RevokedCase {
    const char *name;
    bool screenTree;
    bool toAccount;
};

class RevokedAccesses : public DemoAccesses, public ::testing::WithParamInterface<RevokedCase> {};

TEST_P(RevokedAccesses, GoToTheAccountWithoutNotifying)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    signIn(token, QString::fromLatin1(demo::kDemoPlanOid));
    // The token is revoked on the server only. The user model still holds it, so the load sends it
    // and gets the refusal.
    demo::DemoAccounts::of(m_demo).revoke(token);
    const bool tree = GetParam().screenTree;
    // The hook copies the flag, so it does not depend on this function's locals.
    RemoteConfig::shared().hooks().hasNavigatorContext = [tree]() { return tree; };
    QStringList account;
    setRevokedSignInAction([&account](const QString &m) { account.append(m); });
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    runTask(m_accesses->loadAccesses(token));
    // With screens, the action runs once and receives the server's reason; without them it does
    // not run at all.
    EXPECT_EQ(account,
              GetParam().toAccount ? QStringList{QStringLiteral("invalid token")} : QStringList());
    // A revoked token differs from other failures, which do notify the listeners. The model must
    // still leave its busy state.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(m_accesses->busy());
}

INSTANTIATE_TEST_SUITE_P(Trees, RevokedAccesses,
                         ::testing::Values(RevokedCase{"WithScreens", true, true},
                                           RevokedCase{"WithoutScreens", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DemoAccesses, AnOtherFailureNotifiesAndKeepsTheLists)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    signIn(token, QString::fromLatin1(demo::kDemoPlanOid));
    // A good load fills the lists first, so that there is something the failure could wrongly
    // drop.
    runTask(m_accesses->loadAccesses(token));
    ASSERT_EQ(m_accesses->enabled().size(), 2);
    // Points the client at a loopback port where no server is expected, so the request fails
    // without a reply. The 3 second limit keeps the test short even if the connection hangs.
    useHost(QStringLiteral("http://127.0.0.1:1"));
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    runTask(m_accesses->loadAccesses(token, 3s));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(m_accesses->enabled().size(), 2) << "only a received reply replaces the lists";
    EXPECT_FALSE(m_accesses->busy());
    // Unlike a failure, clear() empties both lists and the last reply.
    m_accesses->clear();
    EXPECT_TRUE(m_accesses->enabled().isEmpty());
    EXPECT_TRUE(m_accesses->disabled().isEmpty());
    EXPECT_TRUE(m_accesses->lastResponse().empty());
}

TEST_F(DemoAccesses, WithoutAUserModelTheListsStay)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    signIn(token, QString::fromLatin1(demo::kDemoPlanOid));
    runTask(m_accesses->loadAccesses(token));
    ASSERT_EQ(m_accesses->enabled().size(), 2);
    // A copy of the reply, to show below that the second one was not stored.
    const Json before = m_accesses->lastResponse();
    // No user model set and none in the locator.
    m_accesses->setUserModel(nullptr);
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    runTask(m_accesses->loadAccesses(token));
    // The second load still sends its request, making 2 in the log, but without a user model
    // nothing from the reply reaches the lists.
    EXPECT_EQ(
        demo::DemoAccounts::of(m_demo).requestsTo(QStringLiteral("/api/v3/user/access/get")).size(),
        2);
    EXPECT_EQ(m_accesses->enabled().size(), 2);
    EXPECT_EQ(m_accesses->disabled().size(), 1);
    EXPECT_EQ(m_accesses->lastResponse(), before);
    EXPECT_EQ(changes.count(), 1) << "the failure tells the listeners";
    EXPECT_FALSE(m_accesses->busy());
}

// One query and its answer. `keys` is in sorted order, as the test sorts what it finds, and a null
// `upgradeOid` means that no upgrade is checked.
struct OrderCase {
    const char *name;
    const char *oid;
    bool upgrade;
    QStringList keys;
    const char *upgradeOid;
};

class OrderQueries : public DemoAccesses, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderQueries, AnswerTheOrderAndItsUpgrade)
{
    const auto &c = GetParam();
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    signIn(token, QString::fromLatin1(demo::kDemoPlanOid));
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    const auto found =
        runTask(m_accesses->queryOrder(QString::fromLatin1(c.oid), token, c.upgrade));
    // An unknown order also gives a result, just one with no entries, so the map's keys and not
    // its presence tell whether an order was found.
    ASSERT_TRUE(found);
    // Sorted so that the comparison does not depend on the order in which the map gives its keys.
    QStringList keys = found->keys();
    keys.sort();
    EXPECT_EQ(keys, c.keys);
    if (found->contains(QStringLiteral("order"))) {
        EXPECT_EQ(found->value(QStringLiteral("order")).oid, QString::fromLatin1(c.oid));
    }
    if (c.upgradeOid) {
        EXPECT_EQ(found->value(QStringLiteral("upgrade")).oid, QString::fromLatin1(c.upgradeOid));
    }
    const auto sent =
        demo::DemoAccounts::of(m_demo).requestsTo(QStringLiteral("/api/v3/access/get"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("oid")).toString(), QString::fromLatin1(c.oid));
    // The parameter must be missing altogether when no upgrade is asked for; sending it with a
    // false value would fail here.
    EXPECT_EQ(sent[0].contains(QStringLiteral("include_upgrade_access")), c.upgrade);
    EXPECT_EQ(changes.count(), 0) << "neither an answer nor a failure notifies";
    EXPECT_FALSE(m_accesses->busy());
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, OrderQueries,
    ::testing::Values(
        OrderCase{"WithUpgrade",
                  demo::kDemoPlanOid,
                  true,
                  {QStringLiteral("order"), QStringLiteral("upgrade")},
                  demo::kDemoUpgradeOid},
        OrderCase{"UpgradeNotAsked", demo::kDemoPlanOid, false, {QStringLiteral("order")}, nullptr},
        OrderCase{"NoUpgradeOrder", demo::kDemoOldOid, true, {QStringLiteral("order")}, nullptr},
        OrderCase{"UnknownOrder", "ord-404", true, {}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// `result` reads like a comparator's: -1 puts a before b, 1 puts it after, and 0 leaves them
// equal.
struct PayOrderCase {
    const char *name;
    const char *a; // ISO time or nullptr
    const char *b;
    int result;
};

class PayTimeOrder : public ::testing::TestWithParam<PayOrderCase> {};

TEST_P(PayTimeOrder, PutsTheNewestFirstAndTheUnpaidLast)
{
    // A null text leaves payTime unset, which stands for an access that was never paid.
    const auto record = [](const char *paid) {
        AccessRecord r;
        if (paid)
            r.payTime = QDateTime::fromString(QString::fromLatin1(paid), Qt::ISODate);
        return r;
    };
    EXPECT_EQ(sortAccessesByPayTime(record(GetParam().a), record(GetParam().b)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, PayTimeOrder,
    ::testing::Values(PayOrderCase{"NewerFirst", "2024-03-01T00:00:00Z", "2024-01-02T00:00:00Z",
                                   -1},
                      PayOrderCase{"OlderAfter", "2024-01-02T00:00:00Z", "2024-03-01T00:00:00Z", 1},
                      PayOrderCase{"SameTime", "2024-01-02T00:00:00Z", "2024-01-02T00:00:00Z", 0},
                      PayOrderCase{"UnpaidAfter", nullptr, "2024-01-02T00:00:00Z", 1},
                      PayOrderCase{"PaidBeforeUnpaid", "2024-01-02T00:00:00Z", nullptr, -1},
                      PayOrderCase{"BothUnpaid", nullptr, nullptr, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A server whose accesses reply the test writes.
class ScriptedAccesses : public AccessEnv {
protected:
    // The handler captures the fixture and reads m_reply at each request, so a test writes its
    // reply after SetUp and before the load. The same reply serves both paths, wrapped under
    // "data" as the client expects it.
    void SetUp() override
    {
        AccessEnv::SetUp();
        for (const char *path : {"/api/v3/user/access/get", "/api/v3/access/get"})
            m_server.route(QString::fromLatin1(path), [this](const QHttpServerRequest &) {
                return QHttpServerResponse(
                    QByteArray("application/json"),
                    QByteArray::fromStdString(Json{{"data", m_reply}}.dump()));
            });
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        useHost(localBase(port));
    }
    QHttpServer m_server;
    Json m_reply;
};

// Builds one access as the server sends it. The amount is JSON text inside the JSON, so 100
// travels as the string {"rmb":100}. An unpaid access has no "paytime" key at all, and `link` is
// fixed at 2.
Json access(const char *oid, const char *state, std::optional<QDateTime> paid, int rmb = 0)
{
    Json a = {
        {"oid", oid}, {"state", state}, {"payamount", Json{{"rmb", rmb}}.dump()}, {"link", 2}};
    if (paid)
        a["paytime"] = serverTime(*paid).toStdString();
    return a;
}

struct FlagCase {
    const char *name;
    // For example, 1900 puts the start 1.9 seconds before the payment, and -60000 puts it a minute
    // after.
    qint64 initBeforePayMs; // account start = paytime minus this; INT64_MIN: no account start
    int counted;            // 1: one enable access of the user's order; 2: and another
    int disabledRmb;        // > 0: a paid disable access instead of the second
    bool newUser;
    bool neverPurchased;
};

// Checks the two flags the model derives from a reply: whether the user is new, and whether they
// have never purchased.
class PurchaseFlags : public ScriptedAccesses, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PurchaseFlags, FollowTheCountedAccesses)
{
    const auto &c = GetParam();
    // Built from whole seconds because the reply's time text has no milliseconds. A stray fraction
    // would shift the gap and blur the border between 1900 and 2000.
    const QDateTime paid =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 86400);
    // The oid is the one signIn gives the user below, so this access belongs to the user's own
    // order.
    Json list = Json::array({access("ord-1", "enable", paid)});
    if (c.counted == 2)
        list.push_back(access("ord-2", "enable", paid.addDays(-1)));
    if (c.disabledRmb > 0)
        list.push_back(access("ord-3", "disable", paid.addDays(-9), c.disabledRmb));
    // Present in each row with an amount of 500. Rows that still expect neverPurchased show that a
    // "timeout" access does not count, paid or not.
    list.push_back(access("ord-4", "timeout", paid, 500));
    m_reply = {{"status", "ok"}, {"accesses", list}};
    std::optional<QDateTime> init;
    if (c.initBeforePayMs != INT64_MIN)
        init = paid.addMSecs(-c.initBeforePayMs);
    signIn(QStringLiteral("tk"), QStringLiteral("ord-1"), init);
    // Opposite values first, so that both flags must be written.
    m_users->setIsNewUser(!c.newUser);
    m_users->setUserNeverPurchased(!c.neverPurchased);

    runTask(m_accesses->loadAccesses(QStringLiteral("tk")));
    EXPECT_EQ(m_users->isNewUser(), c.newUser);
    EXPECT_EQ(m_users->userNeverPurchased(), c.neverPurchased);
    // The model answers the same questions itself and must agree with what it wrote to the user.
    EXPECT_EQ(m_accesses->isNewUser(), c.newUser);
    EXPECT_EQ(m_accesses->userNeverPurchased(), c.neverPurchased);
}

// With one counted access the user is new while the payment comes less than 2000 ms after the
// start: 1900 passes, 2000 does not, and -60000 passes as it is below zero. A second counted
// access ends that even at 1000 ms, and so does a missing start. Only the row with a disabled
// access of 100 clears neverPurchased; the enabled ones carry an amount of 0.
INSTANTIATE_TEST_SUITE_P(
    Accesses, PurchaseFlags,
    ::testing::Values(FlagCase{"PaidUnderTwoSecondsAfterStart", 1900, 1, 0, true, true},
                      FlagCase{"PaidTwoSecondsAfterStart", 2000, 1, 0, false, true},
                      FlagCase{"PaidBeforeStart", -60000, 1, 0, true, true},
                      FlagCase{"TwoCountedAccesses", 1000, 2, 0, false, true},
                      FlagCase{"PaidDisabledAccess", 1000, 1, 100, false, false},
                      FlagCase{"NoAccountStart", INT64_MIN, 1, 0, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptedAccesses, OnlyUncountedAccessesLeaveTheFlags)
{
    const QDateTime paid = QDateTime::currentDateTime().addDays(-1);
    // Both entries have the user's own oid and an amount of 900, so nothing but their state keeps
    // them from counting.
    m_reply = {{"status", "ok"},
               {"accesses", Json::array({access("ord-1", "timeout", paid, 900),
                                         access("ord-1", "paying", paid, 900)})}};
    signIn(QStringLiteral("tk"), QStringLiteral("ord-1"), paid);
    // Set by hand before the load, so the checks below show whether the values were left as they
    // were.
    m_users->setIsNewUser(true);
    m_users->setUserNeverPurchased(true);
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    runTask(m_accesses->loadAccesses(QStringLiteral("tk")));
    EXPECT_TRUE(m_accesses->enabled().isEmpty());
    EXPECT_TRUE(m_accesses->disabled().isEmpty());
    EXPECT_TRUE(m_users->isNewUser());
    EXPECT_TRUE(m_users->userNeverPurchased());
    // Leaving the flags alone does not silence the model: the reply was accepted, so its listeners
    // are told once.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ScriptedAccesses, NewestPaymentComesFirst)
{
    const auto day = [](const char *text) {
        return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    };
    // The reply is out of order on purpose: the unpaid access stands between two paid ones, and
    // the older disabled access comes before the newer. Lists kept in reply order would fail both
    // checks.
    m_reply = {{"status", "ok"},
               {"accesses", Json::array({access("jan", "enable", day("2024-01-02T10:00:00Z")),
                                         access("none", "enable", std::nullopt),
                                         access("mar", "enable", day("2024-03-01T10:00:00Z")),
                                         access("old", "disable", day("2023-05-01T10:00:00Z")),
                                         access("new", "disable", day("2023-06-01T10:00:00Z"))})}};
    // The user's order "x" is in neither list, so the order checked below comes from the payment
    // times alone.
    signIn(QStringLiteral("tk"), QStringLiteral("x"));
    runTask(m_accesses->loadAccesses(QStringLiteral("tk")));
    EXPECT_EQ(oids(m_accesses->enabled()),
              (QStringList{QStringLiteral("mar"), QStringLiteral("jan"), QStringLiteral("none")}));
    EXPECT_EQ(oids(m_accesses->disabled()),
              (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
}

TEST_F(ScriptedAccesses, ARefusedReplyTouchesNothing)
{
    // The server does answer, but the body says "fail", so this is the case of a reply that
    // arrives and is still not taken.
    m_reply = {{"status", "fail"}, {"reason", "maintenance"}};
    signIn(QStringLiteral("tk"), QStringLiteral("x"));
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    runTask(m_accesses->loadAccesses(QStringLiteral("tk")));
    // The listeners are told of the failure, while the last reply stays empty because the refused
    // one is not kept.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(m_accesses->lastResponse().empty());
}

TEST_F(ScriptedAccesses, AnUpgradeThatIsNoObjectIsLeftOut)
{
    // "upgrade_access" is a plain string here where a record is expected. The order beside it is
    // well formed and must still be returned.
    m_reply = {{"status", "ok"},
               {"access", access("ord-1", "enable", std::nullopt)},
               {"upgrade_access", "ord-2"}};
    signIn(QStringLiteral("tk"), QStringLiteral("ord-1"));
    const auto found =
        runTask(m_accesses->queryOrder(QStringLiteral("ord-1"), QStringLiteral("tk"), true));
    ASSERT_TRUE(found);
    // The upgrade was asked for, yet the malformed one gives no key, so a caller sees the same
    // answer as for an order without an upgrade.
    EXPECT_EQ(found->keys(), QStringList{QStringLiteral("order")});
}

} // namespace

// The plan catalogue: the lists a load fills and their order, the fetch throttle, the
// language check after a load, the legacy request and the error handling, against the demo
// service and a scripted server.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/plans/state/storemodel.h"
#include "tests/app/service/api_env.h"
#include "tests/support/scopedconnection.h"
#include "tests/support/userrecords.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace storemodel_test {

QStringList pidsOf(const QList<PlanPrice> &plans)
{
    QStringList out;
    // A plan without a pid becomes "-", so it keeps its place and the list its length, and a
    // comparison shows the gap.
    for (const PlanPrice &plan : plans)
        out.append(plan.pid.value_or(QStringLiteral("-")));
    return out;
}

// What the callbacks of one load heard.
struct LoadLog {
    int loaded = 0;
    // Holds the plans of the latest callback only, while the counter above adds up over all loads
    // that share the log.
    QStringList lastPids;
    QStringList errors;
};

// The handler keeps a reference to the log, so the log must live until the load is over. The error
// handler below works the same way.
PlansLoadedHandler loadedInto(LoadLog &log)
{
    return [&log](const QList<PlanPrice> &plans) {
        ++log.loaded;
        log.lastPids = pidsOf(plans);
    };
}

UserModelErrorHandler errorsInto(LoadLog &log)
{
    return [&log](std::exception_ptr error) {
        log.errors.append(userModelErrorMessage(error).value_or(QString()));
    };
}

// Gives each test a fresh store, and with it fresh lists and fetch stamps, next to a ready user
// model. As in the switch tests, a derived SetUp starts the server and sets the host.
class StoreEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_users = std::make_unique<UserModel>();
        runTask(m_users->whenReady());
        m_store = std::make_unique<StoreModel>();
    }
    void TearDown() override
    {
        m_store.reset();
        m_users.reset();
        setRevokedSignInAction({});
        RemoteConfig::shared().hooks().hasNavigatorContext = {};
        ApiEnv::TearDown();
    }

    // Only sets the user in the model. Loads pass m_token themselves, so a test can send a token
    // while nobody is signed in, which the revoked cases depend on.
    void signIn(const QString &token)
    {
        m_users->setUser(userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"),
                                    token, {{"status", "ok"}}));
    }

    // Runs one load to its end. Leaving out maxAge means the load is not throttled. Tests that
    // have to act while a request is under way call loadPlans themselves.
    void load(const QString &kind, LoadLog &log,
              std::optional<std::chrono::milliseconds> maxAge = {})
    {
        runTask(m_store->loadPlans(kind, m_token, loadedInto(log), errorsInto(log), maxAge));
    }

    std::unique_ptr<UserModel> m_users;
    std::unique_ptr<StoreModel> m_store;
    QString m_token = QString::fromLatin1(demo::kDemoUserToken);
};

class DemoStore : public StoreEnv {
protected:
    void SetUp() override
    {
        StoreEnv::SetUp();
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
    }
    // Returns the requests the service has recorded on that path so far. The list is not cleared
    // between loads, so the counts in a test are running totals.
    QList<QJsonObject> planRequests(const char *path = "/api/v3/plan/get")
    {
        return demo::DemoAccounts::of(m_demo).requestsTo(QString::fromLatin1(path));
    }
    demo::DemoService m_demo;
};

struct KindRow {
    const char *name;
    const char *kind;
    // The "method" the request must carry, which can differ from the kind asked for.
    const char *sent;
    QStringList regular;
    QStringList vip;
    QStringList points;
};

class PlanKinds : public DemoStore, public ::testing::WithParamInterface<KindRow> {};

TEST_P(PlanKinds, FillTheirListsInOrder)
{
    const auto &row = GetParam();
    QSignalSpy changes(m_store.get(), &StoreModel::changed);
    LoadLog log;
    load(QString::fromLatin1(row.kind), log);

    ASSERT_EQ(planRequests().size(), 1);
    EXPECT_EQ(planRequests()[0].value(QStringLiteral("method")).toString(),
              QString::fromLatin1(row.sent));
    EXPECT_EQ(planRequests()[0].value(QStringLiteral("token")).toString(), m_token);
    EXPECT_EQ(pidsOf(m_store->regularPlans()), row.regular);
    EXPECT_EQ(pidsOf(m_store->vipPlans()), row.vip);
    EXPECT_EQ(pidsOf(m_store->pointPlans()), row.points);
    EXPECT_EQ(log.loaded, 1);
    // The callback gets one joined list with the points first, then regular, then VIP, whatever
    // order the lists are checked in above.
    EXPECT_EQ(log.lastPids, row.points + row.regular + row.vip);
    EXPECT_TRUE(log.errors.isEmpty());
    // One signal for the whole load, even when it fills all three lists.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(m_store->loadingPlans());
    EXPECT_TRUE(m_store->lastResponse().contains("prices"));
}

const QStringList kRegularPids{QStringLiteral("103"), QStringLiteral("102"), QStringLiteral("101")};
const QStringList kVipPids{QStringLiteral("203"), QStringLiteral("202"), QStringLiteral("201")};
const QStringList kPointPids{QStringLiteral("302"), QStringLiteral("301")};

// An empty kind is sent as it is and fills every list; an unknown one such as "gift" is sent as
// "buy". Lists outside the kind stay empty, as the store starts with none.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, PlanKinds,
    ::testing::Values(KindRow{"Buy", "buy", "buy", kRegularPids, kVipPids, {}},
                      KindRow{"Point", "point", "point", {}, {}, kPointPids},
                      KindRow{"All", "", "", kRegularPids, kVipPids, kPointPids},
                      KindRow{"OtherKindIsBuy", "gift", "buy", kRegularPids, kVipPids, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DemoStore, PlanFieldsComeThrough)
{
    LoadLog log;
    load(QStringLiteral("buy"), log);
    ASSERT_EQ(m_store->regularPlans().size(), 3);
    const PlanPrice &year = m_store->regularPlans()[0];
    EXPECT_EQ(year.rmb, 15900);
    EXPECT_EQ(year.rmb_display, 31500);
    // Bonus time is in minutes, so these are 30 days, or 43200.
    EXPECT_EQ(year.bonusTime, 30 * 1440);
    EXPECT_TRUE(year.recommended);
    EXPECT_EQ(year.link, 3);
    EXPECT_EQ(localizedPlanName(year), QStringLiteral("Regular · 1 year"));
    EXPECT_TRUE(m_store->regularPlans()[1].popular);
    EXPECT_LT(m_store->vipPlans()[0].flow, 0) << "the VIP year is unlimited";
}

// The token and the handler are taken by value so that they live in the coroutine's frame while it
// is suspended. The store is a reference and has to outlive the task.
QCoro::Task<void> loadTwiceAtOnce(StoreModel &store, QString token, PlansLoadedHandler onLoaded)
{
    // Tasks start at once: the second finds the first's mark in progress.
    QCoro::Task<void> first = store.loadPlans(QStringLiteral("buy"), token, onLoaded);
    QCoro::Task<void> second = store.loadPlans(QStringLiteral("buy"), token, onLoaded);
    // Checked before the first co_await, while the request is still under way. Once both tasks
    // were done the mark would be gone.
    EXPECT_TRUE(store.loadingPlans());
    // Both tasks are already running, so the order of waiting does not matter. The dropped one
    // ends without calling its handler, which is why the test counts a single load.
    co_await std::move(second);
    co_await std::move(first);
}

TEST_F(DemoStore, ASecondLoadOfTheKindInFlightIsDropped)
{
    LoadLog log;
    runTask(loadTwiceAtOnce(*m_store, m_token, loadedInto(log)));
    EXPECT_EQ(planRequests().size(), 1);
    EXPECT_EQ(log.loaded, 1);
    // Another kind is not held up by it.
    load(QStringLiteral("point"), log);
    EXPECT_EQ(planRequests().size(), 2);
}

// The request count tells the story: 1 after two English "buy" loads, 2 with "point", 3 in
// Chinese, 4 without a max age, 5 after the reset and 7 with no host ready. Each step depends on
// the stamps left by the ones before, so they cannot be reordered freely.
TEST_F(DemoStore, MaxAgeThrottlesPerLanguage)
{
    LoadLog log;
    load(QStringLiteral("buy"), log, 10s);
    load(QStringLiteral("buy"), log, 10s);
    EXPECT_EQ(planRequests().size(), 1) << "within 10 s of a fetch in the same language";
    EXPECT_EQ(log.loaded, 1) << "a load that is not due calls nothing back";
    load(QStringLiteral("point"), log, 10s);
    EXPECT_EQ(planRequests().size(), 2) << "kinds have stamps of their own";

    setCurrentLanguage(kLanguageChinese);
    load(QStringLiteral("buy"), log, 10s);
    EXPECT_EQ(planRequests().size(), 3) << "the new language was never fetched";
    load(QStringLiteral("buy"), log);
    EXPECT_EQ(planRequests().size(), 4) << "without a max age a load always fetches";

    resetStoreModel(*m_store);
    EXPECT_TRUE(m_store->regularPlans().isEmpty());
    load(QStringLiteral("buy"), log, 10s);
    EXPECT_EQ(planRequests().size(), 5) << "a reset forgets the stamps";

    // Both "point" loads must go out, 5 + 2 = 7. Had the first one left a stamp, the second would
    // fall within its 10 s and the count would stop at 6.
    m_client->hostState().hostReady = false;
    load(QStringLiteral("point"), log, 10s);
    load(QStringLiteral("point"), log, 10s);
    EXPECT_EQ(planRequests().size(), 7) << "no stamp while no host has answered";
}

TEST_F(DemoStore, ALanguageSwitchDuringTheRequestLoadsAgain)
{
    QSignalSpy changes(m_store.get(), &StoreModel::changed);
    LoadLog log;
    int namesAtNotify = 0;
    QString firstName;
    // Reads the name inside the signal, so it shows what a listener would find at that moment and
    // not what the lists hold at the end. Declared after the locals it captures, the connection is
    // cut before they go.
    const corvalen::testing::ScopedConnection watch(
        QObject::connect(m_store.get(), &StoreModel::changed, m_store.get(), [&]() {
            ++namesAtNotify;
            firstName = localizedPlanName(m_store->regularPlans().value(0));
        }));
    // Calls loadPlans directly because the load helper would finish before the language could
    // change. The task starts at once, so its first request already carries English when the next
    // line switches.
    QCoro::Task<void> running =
        m_store->loadPlans(QStringLiteral("buy"), m_token, loadedInto(log), errorsInto(log));
    setCurrentLanguage(kLanguageChinese);
    runTask(std::move(running));

    ASSERT_EQ(planRequests().size(), 2);
    EXPECT_EQ(planRequests()[0].value(QStringLiteral("lang")).toString(), kLanguageEnglish);
    EXPECT_EQ(planRequests()[1].value(QStringLiteral("lang")).toString(), kLanguageChinese);
    EXPECT_EQ(changes.count(), 1) << "only the load in the new language tells the listeners";
    EXPECT_EQ(namesAtNotify, 1);
    EXPECT_EQ(firstName, QStringLiteral("标准版 · 1 年"));
    // Both rounds call the handler, the English one and the repeat in Chinese, although the change
    // signal is sent just once.
    EXPECT_EQ(log.loaded, 2);
    EXPECT_FALSE(m_store->loadingPlans());
}

TEST_F(DemoStore, LegacyModeAsksTheDispatcherWithOneQuery)
{
    m_client->hostState().apiMode = QStringLiteral("1");
    LoadLog log;
    load(QStringLiteral("buy"), log);
    const auto sent = planRequests("/light/dispatch/v2");
    ASSERT_EQ(sent.size(), 1);
    const QString target = sent[0].value(QStringLiteral("target")).toString();
    EXPECT_TRUE(target.startsWith(QStringLiteral("/light/dispatch/v2?cmd=price&method=buy&")))
        << target.toStdString();
    // The path already opens its query with "?cmd=price", so further parameters must be joined
    // with "&". A second question mark would mean that another query was appended whole.
    EXPECT_EQ(target.count(QLatin1Char('?')), 1) << target.toStdString();
    EXPECT_EQ(pidsOf(m_store->regularPlans()), kRegularPids);
    EXPECT_TRUE(log.errors.isEmpty());
}

struct RevokedRow {
    const char *name;
    bool signedIn;
    // What the hasNavigatorContext hook answers during the load.
    bool screenTree;
    int toAccount;
    int toCaller;
};

class RevokedPlans : public DemoStore, public ::testing::WithParamInterface<RevokedRow> {};

TEST_P(RevokedPlans, GoToTheAccountWhileSignedIn)
{
    const auto &row = GetParam();
    // The request carries the same token in every row. What varies is whether the model has a
    // user, and that decides who hears of the refusal.
    if (row.signedIn)
        signIn(m_token);
    demo::DemoAccounts::of(m_demo).revoke(m_token);
    // Copied into a local so that the hook captures the value and holds no reference to the row.
    const bool tree = row.screenTree;
    RemoteConfig::shared().hooks().hasNavigatorContext = [tree]() { return tree; };
    QStringList account;
    setRevokedSignInAction([&account](const QString &m) { account.append(m); });
    QSignalSpy changes(m_store.get(), &StoreModel::changed);
    LoadLog log;
    load(QStringLiteral("buy"), log);

    EXPECT_EQ(account.size(), row.toAccount);
    EXPECT_EQ(log.errors.size(), row.toCaller);
    // Joins both lists to check the text wherever it arrived. In the row where nobody is told the
    // loop has nothing to do, and the two size checks above carry the test.
    for (const QString &message : account + log.errors) {
        EXPECT_EQ(message, QStringLiteral("invalid user"));
    }
    EXPECT_EQ(log.loaded, 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(m_store->loadingPlans());
}

// A signed-in user's refusal goes to the account action, and without a user it goes to the
// caller's error handler. Signed in but without a screen tree, neither is called, and the load
// still has to clear its in-progress mark.
INSTANTIATE_TEST_SUITE_P(Catalogue, RevokedPlans,
                         ::testing::Values(RevokedRow{"SignedIn", true, true, 1, 0},
                                           RevokedRow{"NobodySignedIn", false, true, 0, 1},
                                           RevokedRow{"NoScreenTree", true, false, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A server whose plan reply the test writes.
class ScriptedStore : public StoreEnv {
protected:
    void SetUp() override
    {
        StoreEnv::SetUp();
        // Reads m_reply anew for each request, so a test can load, change the reply and load again
        // against the same server.
        m_server.route(QStringLiteral("/api/v3/plan/get"), [this](const QHttpServerRequest &) {
            return QHttpServerResponse(QByteArray("application/json"),
                                       QByteArray::fromStdString(Json{{"data", m_reply}}.dump()));
        });
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        useHost(localBase(port));
    }
    QHttpServer m_server;
    Json m_reply;
};

// One entry of a reply's "prices". The price map is JSON text inside the entry, hence the inner
// dump(). No "weight" is set, so a test that needs one adds it afterwards, and the time of 43200
// minutes is 30 days.
Json planObject(const char *pid, const char *type, const char *method, int rmb)
{
    return Json{{"id", pid},
                {"pid", pid},
                {"type", type},
                {"method", method},
                {"price", Json{{"rmb", rmb}}.dump()},
                {"time", 43200}};
}

TEST_F(ScriptedStore, APointPlanOfABuyReplyJoinsThePointList)
{
    // Plan 9 is the odd one: its type says VIP and its method says point, so its place shows which
    // of the two fields decides.
    m_reply = {{"status", "ok"},
               {"prices", Json::array({planObject("1", "regular", "buy", 990),
                                       planObject("9", "vip", "point", 0)})}};
    LoadLog log;
    load(QStringLiteral("buy"), log);
    EXPECT_EQ(pidsOf(m_store->regularPlans()), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(m_store->vipPlans().isEmpty()) << "the point method wins over the type";
    EXPECT_EQ(pidsOf(m_store->pointPlans()), QStringList{QStringLiteral("9")});
    load(QStringLiteral("buy"), log);
    EXPECT_EQ(pidsOf(m_store->pointPlans()), QStringList{QStringLiteral("9")})
        << "the same plan is not listed twice";

    // The new reply no longer has plan 1 or plan 9. The regular list is replaced, so 1 goes, while
    // 9 stays because a "buy" load only adds to the point list.
    m_reply = {{"status", "ok"}, {"prices", Json::array({planObject("2", "regular", "buy", 990)})}};
    load(QStringLiteral("buy"), log);
    EXPECT_EQ(pidsOf(m_store->regularPlans()), QStringList{QStringLiteral("2")});
    EXPECT_EQ(pidsOf(m_store->pointPlans()), QStringList{QStringLiteral("9")})
        << "a buy load keeps the point list";
}

struct FailureRow {
    const char *name;
    const char *reply;   // the reply's "data"
    const char *message; // nullptr: the "unexpected_error" text
};

class PlanFailures : public ScriptedStore, public ::testing::WithParamInterface<FailureRow> {};

// A good load comes first so that there is a list to lose. It also accounts for the one entry in
// log.loaded, and the spy is created after it to count only signals of the refused load.
TEST_P(PlanFailures, GoToTheCallerWithoutNotifying)
{
    m_reply = {{"status", "ok"}, {"prices", Json::array({planObject("1", "regular", "buy", 990)})}};
    LoadLog log;
    load(QStringLiteral("buy"), log);
    ASSERT_EQ(m_store->regularPlans().size(), 1);

    m_reply = Json::parse(GetParam().reply);
    QSignalSpy changes(m_store.get(), &StoreModel::changed);
    load(QStringLiteral("buy"), log);
    // The fallback text is looked up when the test runs, so it follows the current language and
    // not a fixed wording.
    const QString expected = GetParam().message ? QString::fromLatin1(GetParam().message)
                                                : translate(QStringLiteral("unexpected_error"));
    EXPECT_EQ(log.errors, QStringList{expected});
    EXPECT_EQ(log.loaded, 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(m_store->loadingPlans());
    EXPECT_EQ(m_store->regularPlans().size(), 1) << "a refusal leaves the lists";
    // A load that finds its kind still in progress is dropped without a callback. Were the mark
    // left behind by the refusal, this one would add no error and the count would stay at 1.
    load(QStringLiteral("buy"), log);
    EXPECT_EQ(log.errors.size(), 2) << "the in-progress mark was cleared";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, PlanFailures,
                         ::testing::Values(FailureRow{"Reason",
                                                      R"({"status":"fail","reason":"maintenance"})",
                                                      "maintenance"},
                                           FailureRow{"NoReason", R"({"status":"fail"})", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

struct OrderRow {
    const char *name;
    double weightA;
    int rmbA;
    const char *pidA;
    double weightB;
    int rmbB;
    const char *pidB;
    // -1 puts a before b in the list, 1 puts it after, and 0 means that none of the three keys
    // tells them apart.
    int sign; // of comparePlans(a, b)
};

class PlanOrder : public ::testing::TestWithParam<OrderRow> {};

TEST_P(PlanOrder, WeightThenPriceThenPid)
{
    const auto &row = GetParam();
    const auto plan = [](double weight, int rmb, const char *pid) {
        return planFromJson(
            Json{{"pid", pid}, {"weight", weight}, {"price", Json{{"rmb", rmb}}.dump()}});
    };
    const PlanPrice a = plan(row.weightA, row.rmbA, row.pidA);
    const PlanPrice b = plan(row.weightB, row.rmbB, row.pidB);
    // Reduces the result to -1, 0 or 1, so the test depends on the direction only and not on the
    // size of the number comparePlans returns.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(comparePlans(a, b)), row.sign);
    // Sorting needs an order that turns round with its arguments; a comparison that put both plans
    // first would break it.
    EXPECT_EQ(sign(comparePlans(b, a)), -row.sign);
}

// Each row leaves the earlier keys equal so that the next one decides, except the first, where
// weight 50 wins against a much higher price. Pids compare as numbers: 12 comes before 7, though
// as text "12" is the smaller. "x1" counts as 0 and so falls behind 3.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, PlanOrder,
    ::testing::Values(OrderRow{"LighterWeightFirst", 50, 100, "1", 100, 9000, "2", -1},
                      OrderRow{"DearerFirst", 100, 6000, "1", 100, 3000, "2", -1},
                      OrderRow{"LargerPidFirst", 100, 3000, "12", 100, 3000, "7", -1},
                      OrderRow{"PidNotANumberCountsZero", 100, 3000, "x1", 100, 3000, "3", 1},
                      OrderRow{"EqualOnAllThree", 100, 3000, "5", 100, 3000, "5", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptedStore, ListsFollowTheOrder)
{
    m_reply = {{"status", "ok"},
               {"prices", Json::array({planObject("1", "regular", "buy", 3000),
                                       planObject("2", "regular", "buy", 6000),
                                       planObject("3", "regular", "buy", 3000)})}};
    // Plan 3 leads with the lighter weight of 50. Plan 1 keeps no weight and is expected last, so
    // a missing weight cannot count as 0, which would put it first.
    m_reply["prices"][1]["weight"] = 100;
    m_reply["prices"][2]["weight"] = 50;
    LoadLog log;
    load(QStringLiteral("buy"), log);
    EXPECT_EQ(pidsOf(m_store->regularPlans()),
              (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
}

} // namespace storemodel_test

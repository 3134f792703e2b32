// The plan routes: the plan catalogue (three regular and three VIP plans of 30, 90 and 365
// days with bonus time and shown prices, two plans bought with points), the order query
// (the accounts' orders, those paid in the demo included, and the upgrade order of the
// kDemoUserToken user's plan), and the plan switch between a user's enabled orders. The
// catalogue is open to visitors; a revoked token is answered "invalid user", and so is any
// token the service did not issue at the order query.
#include "tools/demo-service/plans.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/payments.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::demo;

// Catalogue times go out in minutes, while the table below counts days. Plan 102, for example, has
// 90 + 7 days, which makes 97 * 1440 = 139680 minutes.
constexpr int kPlanMinutesPerDay = 1440;

// One catalogue row. The strings are literals that live as long as the program, so rows own
// nothing and can be copied freely. Days and bonus days stay apart because the "time" field sends
// their sum, while "time_display" in the price text shows the days without the bonus.
struct DemoPlan {
    const char *id;
    const char *pid;
    const char *type;
    const char *method;
    const char *english;
    const char *chinese;
    int days; // before bonus
    int bonusDays;
    qint64 flow; // bytes; -1: unlimited
    int link;
    const char *price; // the price map's JSON text
};

// 64 bits wide, so the products in the table are too: 100 * kGiB is 107374182400, far beyond a
// 32-bit int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// The rows are sent in this order. Both lookups at the end of the file stop at the first matching
// pid, so pids must stay unique. Flags in the price texts are strings with mixed spellings
// ("true", "1", "on"). Row 301 also appears in DemoPoints::defaultHistory() with its names and its
// 500 points, so change both together.
const DemoPlan kDemoPlans[] = {
    {"1", "101", "regular", "buy", "Regular · 30 days", "标准版 · 30 天", 30, 0, 100 * kGiB, 1,
     R"({"rmb":1990,"rmb_display":2590,"time_display":43200,"show_discount_rate":"true","show_unit_price":"true"})"},
    {"2", "102", "regular", "buy", "Regular · 90 days", "标准版 · 90 天", 90, 7, 300 * kGiB, 2,
     R"({"rmb":4990,"rmb_display":7770,"time_display":129600,"show_discount_rate":"true","show_unit_price":"true","popular":"true"})"},
    {"3", "103", "regular", "buy", "Regular · 1 year", "标准版 · 1 年", 365, 30, 1024 * kGiB, 3,
     R"({"rmb":15900,"rmb_display":31500,"time_display":525600,"show_discount_rate":"1","show_unit_price":"1","recommended":"on"})"},
    {"4", "201", "vip", "buy", "VIP · 30 days", "VIP · 30 天", 30, 0, 200 * kGiB, 1,
     R"({"rmb":3990,"rmb_display":4990,"time_display":43200,"show_discount_rate":"true","show_unit_price":"true"})"},
    {"5", "202", "vip", "buy", "VIP · 90 days", "VIP · 90 天", 90, 14, 600 * kGiB, 2,
     R"({"rmb":9900,"rmb_display":14970,"time_display":129600,"show_discount_rate":"true","show_unit_price":"true","popular":"true"})"},
    {"6", "203", "vip", "buy", "VIP · 1 year", "VIP · 1 年", 365, 60, -1, 3,
     R"({"rmb":29900,"rmb_display":59880,"time_display":525600,"show_discount_rate":"true","show_unit_price":"true","recommended":"true"})"},
    {"7", "301", "regular", "point", "Regular · 7 days for points", "标准版 · 7 天（积分）", 7, 0,
     20 * kGiB, 1, R"({"points":500,"time_display":10080})"},
    {"8", "302", "vip", "point", "VIP · 30 days for points", "VIP · 30 天（积分）", 30, 1,
     100 * kGiB, 1, R"({"points":1800,"time_display":43200})"},
};

// Builds the wire form of a plan. "name" and "price" are strings that themselves hold JSON text,
// not nested objects, so a reader has to parse them a second time.
QJsonObject demoPlanObject(const DemoPlan &plan)
{
    // The labels hold a middle dot and Chinese characters, so they need fromUtf8(); the
    // QLatin1String used for the ASCII fields would garble them. Both Chinese keys carry the same
    // text.
    const QJsonObject name{{QStringLiteral("en"), QString::fromUtf8(plan.english)},
                           {QStringLiteral("zh_hans"), QString::fromUtf8(plan.chinese)},
                           {QStringLiteral("cn"), QString::fromUtf8(plan.chinese)}};
    return {{QStringLiteral("id"), QLatin1String(plan.id)},
            {QStringLiteral("pid"), QLatin1String(plan.pid)},
            {QStringLiteral("type"), QLatin1String(plan.type)},
            {QStringLiteral("method"), QLatin1String(plan.method)},
            {QStringLiteral("weight"), 100},
            {QStringLiteral("name"),
             QString::fromUtf8(QJsonDocument(name).toJson(QJsonDocument::Compact))},
            {QStringLiteral("price"), QLatin1String(plan.price)},
            {QStringLiteral("time"), (plan.days + plan.bonusDays) * kPlanMinutesPerDay},
            {QStringLiteral("flow"), plan.flow},
            {QStringLiteral("link"), plan.link}};
}

// A refusal still has HTTP status 200; a client learns of it from "status" and "reason" inside
// "data".
QHttpServerResponse planRefusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                             {QStringLiteral("reason"), reason}}}});
}

// Takes the object by value because it adds to it. The status is inserted last and replaces any
// "status" the caller had set.
QHttpServerResponse planData(QJsonObject data)
{
    data.insert(QStringLiteral("status"), QStringLiteral("ok"));
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

// The parameters of a request as the route saw them, for the record.
QJsonObject planRequestEntry(const QHttpServerRequest &request)
{
    // A body that is not a JSON object yields an empty object here, so the entry then holds just
    // the query and the two path fields.
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    // Query values replace body values of the same name, and of a repeated query key the last one
    // stays.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    // Set after the parameters, so a request parameter called "path" or "target" cannot displace
    // the real one.
    entry.insert(QStringLiteral("path"), request.url().path());
    // Without scheme and authority this leaves the path and the query in encoded form, which shows
    // how the request was escaped; the entries above are decoded.
    entry.insert(QStringLiteral("target"), QString::fromUtf8(request.url().toEncoded(
                                               QUrl::RemoveScheme | QUrl::RemoveAuthority)));
    return entry;
}

// A token the catalogue accepts: none (a visitor may look at the plans) or a live one.
bool planTokenRefused(DemoAccounts &accounts, const QString &token)
{
    return !token.isEmpty() && !accounts.accepts(token);
}

// Serves both the plan route and the "price" command. The steps run in a fixed order: record,
// signature, token, then the filtered list.
QHttpServerResponse answerPlans(DemoAccounts &accounts, const QHttpServerRequest &request)
{
    // Recorded before any check, so that refused requests show up in the record as well.
    accounts.addRequest(planRequestEntry(request));
    // A response can be moved but not copied, hence the move out of the optional.
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    if (planTokenRefused(accounts, requestParameter(request, "token")))
        return planRefusal(QStringLiteral("invalid user"));
    const QString method = requestParameter(request, "method");
    QJsonArray prices;
    for (const DemoPlan &plan : kDemoPlans) {
        const bool point = QLatin1String(plan.method) == QLatin1String("point");
        // Compares two booleans: an empty method lists all eight plans, "point" the two point
        // plans, and any other value, not just "buy", the six bought ones.
        if (method.isEmpty() || (method == QLatin1String("point")) == point)
            prices.append(demoPlanObject(plan));
    }
    return planData({{QStringLiteral("prices"), prices}});
}

// Looks the order up in two places, first among the account's starting orders, then among those
// paid in the demo. An empty object stands for "not found" at both steps.
QHttpServerResponse answerOrder(DemoService &service, DemoAccounts &accounts,
                                const QHttpServerRequest &request)
{
    accounts.addRequest(planRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return planRefusal(QStringLiteral("invalid user"));
    const QString oid = requestParameter(request, "oid");
    QJsonObject order = accounts.startingAccessOf(token, oid);
    if (order.isEmpty())
        order = demoPaymentAccess(service, token, oid);
    if (order.isEmpty())
        return planRefusal(QStringLiteral("no such order"));
    QJsonObject data{{QStringLiteral("access"), order}};
    // The upgrade order goes along only when the client asks with exactly "true" and queries
    // kDemoPlanOid; for other orders the key is absent rather than empty.
    if (requestParameter(request, "include_upgrade_access") == QLatin1String("true") &&
        oid == QLatin1String(kDemoPlanOid))
        data.insert(QStringLiteral("upgrade_access"),
                    accounts.accessOf(token, QLatin1String(kDemoUpgradeOid)));
    return planData(data);
}

// Changes the plan in use and answers with the whole user reply, so the client needs no second
// request to see the result.
QHttpServerResponse answerPlanSwitch(DemoAccounts &accounts, const QHttpServerRequest &request)
{
    accounts.addRequest(planRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return planRefusal(QStringLiteral("invalid token"));
    const QJsonObject order = accounts.accessOf(token, requestParameter(request, "oid"));
    // The state is compared without regard to case. An order object without a state gives an empty
    // string here and is refused like a disabled one.
    if (order.value(QStringLiteral("state")).toString().toLower() != QLatin1String("enable"))
        return planRefusal(QStringLiteral("order not active"));
    // Oid and type come from the order found, not from the request. The change is made before
    // userReply() is called, so the reply is built from the new state.
    accounts.setPlanInUse(token, order.value(QStringLiteral("oid")).toString(),
                          order.value(QStringLiteral("type")).toString());
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), accounts.userReply(token)}});
}

} // namespace

// Finds plans bought with money; a point plan's pid is skipped like an unknown one. Pid 102 gives
// 4990 cents, 2 devices, 139680 minutes and type "regular".
std::optional<corvalen::demo::DemoPlanTerms> corvalen::demo::demoPlanTerms(const QString &pid)
{
    for (const DemoPlan &plan : kDemoPlans) {
        if (QLatin1String(plan.pid) != pid || QLatin1String(plan.method) != QLatin1String("buy"))
            continue;
        const QJsonObject price = QJsonDocument::fromJson(QByteArray(plan.price)).object();
        // The name is taken from demoPlanObject(), so it is the same JSON text the catalogue
        // sends.
        return DemoPlanTerms{qint64(price.value(QStringLiteral("rmb")).toDouble()), plan.link,
                             (plan.days + plan.bonusDays) * kPlanMinutesPerDay,
                             QLatin1String(plan.type),
                             demoPlanObject(plan).value(QStringLiteral("name")).toString()};
    }
    return std::nullopt;
}

// The counterpart for point plans: pid 301 gives 500, while 101 gives nothing because its method
// is "buy". Callers must treat an empty result as "no such point plan", not as a cost of zero.
std::optional<qint64> corvalen::demo::demoPointPlanCost(const QString &pid)
{
    for (const DemoPlan &plan : kDemoPlans) {
        if (QLatin1String(plan.pid) != pid || QLatin1String(plan.method) != QLatin1String("point"))
            continue;
        const QJsonObject price = QJsonDocument::fromJson(QByteArray(plan.price)).object();
        return qint64(price.value(QStringLiteral("points")).toDouble());
    }
    return std::nullopt;
}

CORVALEN_DEMO_ROUTES(plans)
{
    // The handlers keep this pointer and the service reference after this function returns, so
    // both objects must outlive the routes.
    DemoAccounts *accounts = &DemoAccounts::of(service);
    service.http().route(
        QStringLiteral("/api/v3/plan/get"),
        [accounts](const QHttpServerRequest &request) { return answerPlans(*accounts, request); });
    service.addDispatchCommand(
        QStringLiteral("price"),
        [accounts](const QHttpServerRequest &request) { return answerPlans(*accounts, request); });
    for (const char *path : {"/api/v3/access/get", "/api/app/access"})
        service.http().route(
            QString::fromLatin1(path), [accounts, &service](const QHttpServerRequest &request) {
                // answerOrder() runs first and its finished response is passed on, so the answer
                // shows the orders as they were when the request came in.
                return answerPaymentQueryLater(service, answerOrder(service, *accounts, request));
            });
    for (const char *path : {"/api/v3/user/plan/switch", "/api/app/user_plan/switch"})
        service.http().route(QString::fromLatin1(path),
                             [accounts](const QHttpServerRequest &request) {
                                 return answerPlanSwitch(*accounts, request);
                             });
}

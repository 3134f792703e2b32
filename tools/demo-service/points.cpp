// The points routes: "/api/v3/points/redeem" (legacy "?cmd=exchange") takes "pid" and
// "token" and spends the point plan's score, or refuses with "not enough score" (or "plan
// not found"); the user replies then show the lower "score". "/api/v3/user/points_history"
// (legacy "/api/app/user/points_history") lists the user's entries under
// "points_histories". Score and history are the account's. Tokens the service did not
// issue, and revoked ones, are "invalid token".
#include "tools/demo-service/points.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/plans.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::demo;

// Refusals travel with HTTP status 200, so clients must read "status" in "data".
QHttpServerResponse pointsRefusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                             {QStringLiteral("reason"), reason}}}});
}

// The record entry: body fields first, then query values over them, then the real path over both.
// A body that is not a JSON object adds nothing.
QJsonObject pointsRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    for (const auto &[key, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

// The spendable score. Redemptions do not touch the account's own score; they add to spent(),
// which is taken off here. An account score of 1200 with 500 spent gives 700. A missing score
// counts as 0.
qint64 pointsScoreOf(DemoAccounts &accounts, DemoPoints &points, const QString &token)
{
    const QJsonObject user = accounts.userReply(token).value(QStringLiteral("user")).toObject();
    return qint64(user.value(QStringLiteral("score")).toDouble()) -
           points.spent(accounts.uidOf(token));
}

// History entries carry their description as JSON text in a string, not as a nested object.
QString pointsDescText(const QJsonObject &desc)
{
    return QString::fromUtf8(QJsonDocument(desc).toJson(QJsonDocument::Compact));
}

// Every check comes before the first change, so a refused request leaves the score and the history
// alone and adds only its record entry.
QHttpServerResponse answerPointsRedeem(DemoAccounts &accounts, DemoPoints &points,
                                       const QHttpServerRequest &request)
{
    accounts.addRequest(pointsRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return pointsRefusal(QStringLiteral("invalid token"));
    const QString pid = requestParameter(request, "pid");
    // Plans sold for money have no point cost, so their pids end in "plan not found" too.
    const std::optional<qint64> cost = demoPointPlanCost(pid);
    if (!cost)
        return pointsRefusal(QStringLiteral("plan not found"));
    // Read before spend() below. The reply subtracts the cost from this value; a score read after
    // spending would have it taken off twice.
    const qint64 score = pointsScoreOf(accounts, points, token);
    // An exact match is enough: a score of 500 buys a plan of 500 and leaves 0.
    if (score < *cost)
        return pointsRefusal(QStringLiteral("not enough score"));
    // Spending and history are kept by uid, not by token, so tokens that belong to one account
    // share them.
    const QString uid = accounts.uidOf(token);
    points.spend(uid, *cost);
    // One of the two conditions of refreshFailing(); the other is the switch a test sets.
    points.noteRedeemed();
    // The points are negative because the entry takes score away: pid 301 is listed with -500. The
    // plan's name is simply its pid in both languages.
    points.addHistory(
        uid,
        {{QStringLiteral("created"),
          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
         {QStringLiteral("type"), QStringLiteral("redeem")},
         {QStringLiteral("desc"),
          pointsDescText({{QStringLiteral("pid"), pid},
                          {QStringLiteral("name"), QJsonObject{{QStringLiteral("en"), pid},
                                                               {QStringLiteral("cn"), pid}}}})},
         {QStringLiteral("points"), -*cost}});
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("pid"), pid},
                                             {QStringLiteral("score"), score - *cost}}}});
}

// Reads the account's list without changing it; an account with no list of its own gets the
// default one.
QHttpServerResponse answerPointsHistory(DemoAccounts &accounts, DemoPoints &points,
                                        const QHttpServerRequest &request)
{
    accounts.addRequest(pointsRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return pointsRefusal(QStringLiteral("invalid token"));
    // Tested after signature and token, so a bad token is still told "invalid token" while the
    // switch is on. The failure is a real HTTP error, unlike the refusals above.
    if (points.historyFailing())
        return QHttpServerResponse(QHttpServerResponder::StatusCode::ServiceUnavailable);
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("points_histories"),
                                              points.history(accounts.uidOf(token))}}}});
}

// A user reply after a redemption: its "score" less what the account has spent.
QHttpServerResponse pointsAdjustedUserReply(DemoAccounts &accounts, DemoPoints &points,
                                            QHttpServerResponse &&response,
                                            const QHttpServerRequest &request)
{
    const QString uid = accounts.uidOf(requestParameter(request, "token"));
    // Nothing spent means nothing to correct, and the original response goes out untouched.
    if (points.spent(uid) == 0)
        return std::move(response);
    QJsonObject body = QJsonDocument::fromJson(response.data()).object();
    QJsonObject data = body.value(QStringLiteral("data")).toObject();
    QJsonObject user = data.value(QStringLiteral("user")).toObject();
    // A reply without a score, such as a refusal, is passed on as it is; subtracting from a
    // missing value would invent a negative score.
    if (!user.contains(QStringLiteral("score")))
        return std::move(response);
    // The same subtraction as in pointsScoreOf(), so the score a client sees is the one a
    // redemption is checked against.
    user.insert(QStringLiteral("score"),
                qint64(user.value(QStringLiteral("score")).toDouble()) - points.spent(uid));
    // The objects taken out above are copies, so each changed level has to be put back into the
    // one around it.
    data.insert(QStringLiteral("user"), user);
    body.insert(QStringLiteral("data"), data);
    return QHttpServerResponse(body);
}

} // namespace

namespace corvalen::demo {

// Finds the one instance among the service's direct children and creates it on first use. As a
// child it is deleted with the service, so callers must not delete it or keep it longer.
DemoPoints &DemoPoints::of(DemoService &service)
{
    auto *points = service.findChild<DemoPoints *>(QString(), Qt::FindDirectChildrenOnly);
    if (!points)
        points = new DemoPoints(&service);
    return *points;
}

// The entries differ on purpose in shape: "desc" is JSON text, plain text or empty, and the "name"
// inside it is a string in one entry and a map of languages in another. The points add up to 1250.
// The -500 is for display only and is not part of spent().
QJsonArray DemoPoints::defaultHistory()
{
    const QJsonObject planName{
        {QStringLiteral("en"), QStringLiteral("Regular · 7 days for points")},
        {QStringLiteral("zh_hans"), QStringLiteral("标准版 · 7 天（积分）")},
        {QStringLiteral("cn"), QStringLiteral("标准版 · 7 天（积分）")}};
    return {
        QJsonObject{
            {QStringLiteral("created"), QStringLiteral("2024-01-02 08:00:00")},
            {QStringLiteral("type"), QStringLiteral("referral")},
            {QStringLiteral("desc"),
             pointsDescText({{QStringLiteral("name"), QStringLiteral("amy@corvalen.example")}})},
            {QStringLiteral("points"), 1000}},
        QJsonObject{{QStringLiteral("created"), QStringLiteral("2024-02-10 12:30:00")},
                    {QStringLiteral("type"), QStringLiteral("referee_buy")},
                    {QStringLiteral("desc"),
                     pointsDescText({{QStringLiteral("oid"), QStringLiteral("ord-30001")}})},
                    {QStringLiteral("points"), 300}},
        QJsonObject{
            {QStringLiteral("created"), QStringLiteral("2024-03-04 09:15:00")},
            {QStringLiteral("type"), QStringLiteral("redeem")},
            {QStringLiteral("desc"), pointsDescText({{QStringLiteral("pid"), QStringLiteral("301")},
                                                     {QStringLiteral("name"), planName}})},
            {QStringLiteral("points"), -500}},
        QJsonObject{{QStringLiteral("created"), QStringLiteral("2024-04-01 00:00:00")},
                    {QStringLiteral("type"), QStringLiteral("adjustment")},
                    {QStringLiteral("desc"), QStringLiteral("Service credit")},
                    {QStringLiteral("points"), 450}},
        // An entry the service keeps without a date, of a type the app does not know.
        QJsonObject{{QStringLiteral("type"), QStringLiteral("bonus")},
                    {QStringLiteral("desc"), QString()},
                    {QStringLiteral("points"), 0}},
    };
}

// Starts from history(), so an account without its own list first gets a copy of the five default
// entries and the new one becomes the sixth. The array is a copy and must be stored again.
void DemoPoints::addHistory(const QString &uid, const QJsonObject &entry)
{
    QJsonArray entries = history(uid);
    entries.append(entry);
    m_history.insert(uid, entries);
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(points)
{
    DemoAccounts *accounts = &DemoAccounts::of(service);
    DemoPoints *points = &DemoPoints::of(service);
    // Holds plain pointers, so it can be copied into the route and the command alike; accounts and
    // points must outlive both.
    const auto redeem = [accounts, points](const QHttpServerRequest &r) {
        return answerPointsRedeem(*accounts, *points, r);
    };
    const auto history = [accounts, points](const QHttpServerRequest &r) {
        // The answer is worked out before heldOrNow() is called, so it shows the history at the
        // time of the request.
        return accounts->heldOrNow(r, answerPointsHistory(*accounts, *points, r));
    };
    service.http().route(QStringLiteral("/api/v3/points/redeem"),
                         [accounts, redeem](const QHttpServerRequest &r) {
                             // Here too the redemption has already taken effect when its answer is
                             // handed to heldOrNow(). The "exchange" command below replies
                             // directly.
                             return accounts->heldOrNow(r, redeem(r));
                         });
    service.addDispatchCommand(QStringLiteral("exchange"), redeem);
    service.http().route(QStringLiteral("/api/v3/user/points_history"), history);
    service.http().route(QStringLiteral("/api/app/user/points_history"), history);
    // This hook sees the responses of other routes as well, so it filters by path first.
    service.http().afterRequest(
        [accounts, points](QHttpServerResponse &&response, const QHttpServerRequest &request) {
            if (request.url().path() != QLatin1String("/api/v3/user/get"))
                return std::move(response);
            // The refresh after a redemption fails once when a test asks for it.
            if (points->refreshFailing()) {
                // Clears the switch and the redemption mark together, so one request fails and the
                // next is answered normally. Another failure needs both to be set again, in either
                // order.
                points->refreshFailed();
                return QHttpServerResponse(QJsonObject{
                    {QStringLiteral("data"),
                     QJsonObject{
                         {QStringLiteral("status"), QStringLiteral("fail")},
                         {QStringLiteral("reason"), QStringLiteral("system busy")},
                         {QStringLiteral("user"),
                          QJsonObject{{QStringLiteral("uid"), QLatin1String(kDemoUserUid)}}}}}});
            }
            // The user route knows nothing of redemptions; its score is corrected on the way out.
            return pointsAdjustedUserReply(*accounts, *points, std::move(response), request);
        });
}

// The account routes: the user, token deletion, device registration and the user's
// accesses, over the demo's two accounts. "--record FILE" appends one JSON line per request
// of any route (path, time, the token sent).
#include "tools/demo-service/users.h"

#include <memory>

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

namespace corvalen::demo {

namespace {

QString serverTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString optionValue(const QStringList &arguments, const QString &name)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(name + QLatin1Char('=')))
            return arguments[i].mid(name.size() + 1);
    }
    return {};
}

// The parameters of a request as the route saw them.
QJsonObject requestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

QHttpServerResponse refusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), reason}}}});
}

QJsonArray deviceTokens()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {
        QJsonObject{{QStringLiteral("id"), 501},
                    {QStringLiteral("device"), QStringLiteral("5f0c3a9e1b7d4c2a8e6f1d3b9a7c5e21")},
                    {QStringLiteral("device_name"), QStringLiteral("Demo laptop")},
                    {QStringLiteral("device_model"), QStringLiteral("MacBookPro18,3")},
                    {QStringLiteral("platform"), QStringLiteral("macos")},
                    {QStringLiteral("device_os_version"), QStringLiteral("14.5")},
                    {QStringLiteral("last_used"), serverTime(now)}},
        QJsonObject{{QStringLiteral("id"), 502},
                    {QStringLiteral("device"), QStringLiteral("a41d8cd98f00b204e9800998ecf8427e")},
                    {QStringLiteral("device_name"), QStringLiteral("Demo phone")},
                    {QStringLiteral("device_model"), QStringLiteral("iPhone15,2")},
                    {QStringLiteral("platform"), QStringLiteral("ios")},
                    {QStringLiteral("device_os_version"), QStringLiteral("17.4")},
                    {QStringLiteral("last_used"), serverTime(now.addDays(-3))}},
    };
}

// The "data" of the user reply for a known token; empty for an unknown one.
QJsonObject userData(const QString &token, bool devices)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject data;
    QJsonObject user;
    if (token == QLatin1String(kDemoUserToken)) {
        data.insert(QStringLiteral("status"), QStringLiteral("ok"));
        user = {{QStringLiteral("app"), QStringLiteral("corvalen")},
                {QStringLiteral("uid"), QLatin1String(kDemoUserUid)},
                {QStringLiteral("oid"), QLatin1String(kDemoPlanOid)},
                {QStringLiteral("name"), QLatin1String(kDemoUserName)},
                {QStringLiteral("email"), QStringLiteral("demo@corvalen.example")},
                {QStringLiteral("phone"), QJsonValue::Null},
                {QStringLiteral("access"), QJsonObject{{QStringLiteral("type"), QStringLiteral("vip")}}},
                {QStringLiteral("roles"), QStringLiteral("Tester")},
                {QStringLiteral("score"), 1250},
                {QStringLiteral("endtime"), serverTime(now.addDays(30))},
                {QStringLiteral("flow_infinite"), false},
                {QStringLiteral("allflow"), 53687091200.0},
                {QStringLiteral("initime"), QStringLiteral("2025-06-01 09:00:00")}};
    } else if (token == QLatin1String(kDemoExpiredToken)) {
        data.insert(QStringLiteral("status"), QStringLiteral("fail"));
        data.insert(QStringLiteral("reason"), QStringLiteral("not time"));
        user = {{QStringLiteral("app"), QStringLiteral("corvalen")},
                {QStringLiteral("uid"), QLatin1String(kDemoExpiredUid)},
                {QStringLiteral("oid"), QStringLiteral("ord-10002")},
                {QStringLiteral("name"), QStringLiteral("lapsed")},
                {QStringLiteral("email"), QStringLiteral("lapsed@corvalen.example")},
                {QStringLiteral("access"), QJsonObject{{QStringLiteral("type"), QStringLiteral("regular")}}},
                {QStringLiteral("roles"), QString()},
                {QStringLiteral("score"), 30},
                {QStringLiteral("endtime"), serverTime(now.addDays(-2))},
                {QStringLiteral("flow_infinite"), true},
                {QStringLiteral("initime"), QStringLiteral("2024-11-20 18:30:00")}};
    } else {
        return {};
    }
    data.insert(QStringLiteral("timestamp"), now.toSecsSinceEpoch());
    data.insert(QStringLiteral("token"), QJsonObject{{QStringLiteral("id"), 501}, {QStringLiteral("token"), token}});
    data.insert(QStringLiteral("user"), user);
    if (devices)
        data.insert(QStringLiteral("tokens"), deviceTokens());
    return data;
}

QJsonArray accessesOf(const QString &token)
{
    if (token != QLatin1String(kDemoUserToken))
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QLatin1String(kDemoOldOid)},
                    {QStringLiteral("pid"), QStringLiteral("plan-regular-30")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"Regular, 30 days","zh_hans":"标准版 30 天","cn":"标准版 30 天"})")},
                    {QStringLiteral("type"), QStringLiteral("regular")},
                    {QStringLiteral("state"), QStringLiteral("Disable")},
                    {QStringLiteral("payno"), QStringLiteral("PAY-10001")},
                    {QStringLiteral("paytime"), serverTime(now.addDays(-70))},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":1500})")},
                    {QStringLiteral("time"), 2592000},
                    {QStringLiteral("end"), serverTime(now.addDays(-40))},
                    {QStringLiteral("flow"), 0},
                    {QStringLiteral("link"), 2}},
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QLatin1String(kDemoPlanOid)},
                    {QStringLiteral("pid"), QStringLiteral("plan-vip-90")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"VIP, 90 days","zh_hans":"VIP 90 天","cn":"VIP 90 天"})")},
                    {QStringLiteral("type"), QStringLiteral("vip")},
                    {QStringLiteral("state"), QStringLiteral("enable")},
                    {QStringLiteral("payno"), QStringLiteral("PAY-20001")},
                    {QStringLiteral("paytime"), serverTime(now.addDays(-60))},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":9900})")},
                    {QStringLiteral("time"), 7776000},
                    {QStringLiteral("end"), serverTime(now.addDays(30))},
                    {QStringLiteral("flow"), 0},
                    {QStringLiteral("link"), 3}},
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QStringLiteral("ord-20002")},
                    {QStringLiteral("pid"), QStringLiteral("plan-vip-365")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"VIP, 1 year","cn":"VIP 1 年"})")},
                    {QStringLiteral("type"), QStringLiteral("vip")},
                    {QStringLiteral("state"), QStringLiteral("paying")},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":29900})")},
                    {QStringLiteral("time"), 31536000},
                    {QStringLiteral("link"), 5}},
    };
}

void recordTo(const QString &file, const QHttpServerRequest &request)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QJsonObject line{{QStringLiteral("path"), request.url().path()},
                           {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("token"), requestParameter(request, "token")}};
    out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

QJsonObject userReplyData(const QString &token)
{
    return userData(token, false);
}

DemoAccounts &DemoAccounts::of(DemoService &service)
{
    auto *accounts = service.findChild<DemoAccounts *>(QString(), Qt::FindDirectChildrenOnly);
    if (!accounts)
        accounts = new DemoAccounts(&service);
    return *accounts;
}

QList<QJsonObject> DemoAccounts::requestsTo(const QString &path) const
{
    QList<QJsonObject> seen;
    for (const QJsonObject &request : m_requests)
        if (request.value(QStringLiteral("path")).toString() == path)
            seen.append(request);
    return seen;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(users)
{
    using namespace corvalen::demo;
    DemoAccounts *accounts = &DemoAccounts::of(service);
    const QString delay = optionValue(service.arguments(), QStringLiteral("--user-delay-ms"));
    if (!delay.isEmpty())
        accounts->setUserReplyDelay(std::chrono::milliseconds(delay.toLongLong()));
    const QString record = optionValue(service.arguments(), QStringLiteral("--record"));
    if (!record.isEmpty()) {
        service.http().afterRequest([record](QHttpServerResponse &&response, const QHttpServerRequest &request) {
            recordTo(record, request);
            return std::move(response);
        });
    }

    const auto userGet = [accounts](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        // Held in place: this server cannot answer a request after its handler returns,
        // so a held reply holds the whole service (run it in its own process to hold only
        // this request, as the tests do).
        if (accounts->userReplyDelay().count() > 0)
            QThread::msleep(static_cast<unsigned long>(accounts->userReplyDelay().count()));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        const QString token = requestParameter(request, "token");
        const QJsonObject data = accounts->isRevoked(token)
            ? QJsonObject()
            : userData(token, requestParameter(request, "devices") == QLatin1String("true"));
        if (data.isEmpty())
            return refusal(QStringLiteral("invalid token"));
        return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
    };
    service.http().route(QStringLiteral("/api/v3/user/get"), userGet);

    service.http().route(QStringLiteral("/api/v3/user/token/delete"), [accounts](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        const QString token = requestParameter(request, "token");
        if (userData(token, false).isEmpty() || accounts->isRevoked(token))
            return refusal(QStringLiteral("invalid token"));
        // Without "tid" the device signs itself out.
        if (requestParameter(request, "tid").isEmpty())
            accounts->revoke(token);
        return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    service.http().route(QStringLiteral("/api/v3/device/register"), [accounts](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        if (requestParameter(request, "uuid").isEmpty())
            return refusal(QStringLiteral("missing uuid"));
        // A first open is "new", a later version or build "update"; a repeated open sends none.
        const QString type = requestParameter(request, "type");
        if (!type.isEmpty() && type != QLatin1String("new") && type != QLatin1String("update"))
            return refusal(QStringLiteral("invalid type"));
        return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    service.http().route(QStringLiteral("/api/v3/user/access/get"), [accounts](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        const QString token = requestParameter(request, "token");
        if (userData(token, false).isEmpty() || accounts->isRevoked(token))
            return refusal(QStringLiteral("invalid token"));
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("data"),
             QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("accesses"), accessesOf(token)}}}});
    });
}

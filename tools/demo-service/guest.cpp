// The guest trial: "/api/v3/guest/get" hands out a one-day free guest record, or refuses
// with the reason "--guest=REASON" names ("over limit guest", "invalid client ip", ...;
// "on", the default, answers). The test control "/demo/control/guest" {"reply"} changes
// that while the service runs (127.0.0.1 only). Every guest request is kept with the
// accounts' requests.
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

namespace {

constexpr char kGuestPath[] = "/api/v3/guest/get";
constexpr char kGuestToken[] = "demo-guest-token-30001";
constexpr char kGuestUid[] = "30001";
// One gigabyte of trial data.
constexpr double kGuestFlow = 1073741824.0;

QString guestOption(const QStringList &arguments)
{
    const QString prefix = QStringLiteral("--guest=");
    for (const QString &argument : arguments)
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    return QStringLiteral("on");
}

QJsonObject guestRecordData()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto time = [](const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
    const QJsonObject token{{QStringLiteral("token"), QLatin1String(kGuestToken)},
                            {QStringLiteral("app"), QStringLiteral("corvalen")},
                            {QStringLiteral("uid"), QLatin1String(kGuestUid)},
                            {QStringLiteral("created"), time(now)},
                            {QStringLiteral("roles"), QString()}};
    const QJsonObject access{{QStringLiteral("oid"), QStringLiteral("guest-ord-30001")},
                             {QStringLiteral("type"), QStringLiteral("free")},
                             {QStringLiteral("end"), time(now.addDays(1))},
                             {QStringLiteral("flow"), kGuestFlow}};
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("guest"), QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("access"), access}}}};
}

} // namespace

CORVALEN_DEMO_ROUTES(guest)
{
    using namespace corvalen::demo;
    DemoAccounts *accounts = &DemoAccounts::of(service);
    auto reply = std::make_shared<QString>(guestOption(service.arguments()));

    service.http().route(QLatin1String(kGuestPath), [accounts, reply](const QHttpServerRequest &request) {
        QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
        entry.insert(QStringLiteral("path"), QLatin1String(kGuestPath));
        accounts->addRequest(entry);
        if (*reply == QLatin1String("on"))
            return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), guestRecordData()}});
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("data"),
             QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), *reply}}}});
    });

    service.http().route(QStringLiteral("/demo/control/guest"), [reply](const QHttpServerRequest &request) {
        if (!request.remoteAddress().isLoopback())
            return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
        const QString wanted = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("reply")).toString();
        if (wanted.isEmpty())
            return QHttpServerResponse(QHttpServerResponse::StatusCode::BadRequest);
        *reply = wanted;
        return DemoService::ok({{QStringLiteral("reply"), wanted}});
    });
}

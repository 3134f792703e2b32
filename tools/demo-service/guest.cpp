// The guest trial: "/api/v3/guest/get" hands out a one-day free guest record (its token is
// the guest account's of DemoCredentials, which every route then accepts), or refuses
// with the reason "--guest=REASON" names ("over limit guest", "invalid client ip", ...;
// "on", the default, answers). The test control "/demo/control/guest" {"reply"} changes
// that while the service runs (127.0.0.1 only). Every guest request is kept with the
// accounts' requests.
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>

#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

namespace {

constexpr char kGuestPath[] = "/api/v3/guest/get";

// The first "--guest=" argument wins, and the text after the sign is used as it stands:
// "--guest=invalid client ip" makes that the refusal reason.
QString guestOption(const QStringList &arguments)
{
    const QString prefix = QStringLiteral("--guest=");
    for (const QString &argument : arguments)
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    return QStringLiteral("on");
}

// Builds the record from the guest's own user reply, so that the order, end time and flow given
// here agree with what the user routes say of the same token.
QJsonObject guestRecordData(corvalen::demo::DemoCredentials &credentials)
{
    // Comes first because the guest account is made on the first call, and userReply() answers
    // only for a token of an existing account.
    const corvalen::demo::DemoIssued guest = credentials.guest();
    const QJsonObject user =
        credentials.userReply(guest.token, false).value(QStringLiteral("user")).toObject();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The times are in UTC, but the text carries no zone mark.
    const auto time = [](const QDateTime &t) {
        return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QJsonObject token{{QStringLiteral("token"), guest.token},
                            {QStringLiteral("app"), QStringLiteral("corvalen")},
                            {QStringLiteral("uid"), guest.uid},
                            {QStringLiteral("created"), time(now)},
                            {QStringLiteral("roles"), QString()}};
    const QJsonObject access{{QStringLiteral("oid"), user.value(QStringLiteral("oid"))},
                             {QStringLiteral("type"), QStringLiteral("free")},
                             {QStringLiteral("end"), user.value(QStringLiteral("endtime"))},
                             {QStringLiteral("flow"), user.value(QStringLiteral("allflow"))}};
    // This status sits inside "data": the route wraps the record in an object with "data" alone,
    // unlike DemoService::ok(), which puts a status beside it.
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("guest"),
             QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("access"), access}}}};
}

} // namespace

CORVALEN_DEMO_ROUTES(guest)
{
    using namespace corvalen::demo;
    DemoAccounts *accounts = &DemoAccounts::of(service);
    DemoCredentials *credentials = &DemoCredentials::of(service);
    // Shared by both route handlers, which outlive this function: what the control route writes,
    // the next guest request reads.
    auto reply = std::make_shared<QString>(guestOption(service.arguments()));

    service.http().route(QLatin1String(kGuestPath), [accounts, credentials,
                                                     reply](const QHttpServerRequest &request) {
        // A body that is not a JSON object gives an empty entry, so the request is still recorded,
        // with just its path. The path is inserted last and replaces a "path" the client may have
        // sent.
        QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
        entry.insert(QStringLiteral("path"), QLatin1String(kGuestPath));
        // Recorded before the reply is chosen, so refused requests are kept as well.
        accounts->addRequest(entry);
        if (*reply == QLatin1String("on")) {
            const QJsonObject data = guestRecordData(*credentials);
            // guest() hands back the same account on later calls, so this is the token in the
            // record just built. Refusals do not reach this line.
            accounts->reinstate(credentials->guest().token);
            return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
        }
        // A refusal is an ordinary HTTP success; the client learns of it from the status and
        // reason inside "data".
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                                 {QStringLiteral("reason"), *reply}}}});
    });

    service.http().route(
        QStringLiteral("/demo/control/guest"), [reply](const QHttpServerRequest &request) {
            if (!request.remoteAddress().isLoopback())
                return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
            const QString wanted = QJsonDocument::fromJson(request.body())
                                       .object()
                                       .value(QStringLiteral("reply"))
                                       .toString();
            // A missing, empty or non-string "reply", or a body that is not JSON, all end up as
            // the empty string here; the current setting then stays as it was.
            if (wanted.isEmpty())
                return QHttpServerResponse(QHttpServerResponse::StatusCode::BadRequest);
            *reply = wanted;
            // Text other than "on" becomes the refusal reason: after {"reply": "over limit guest"}
            // guest requests fail with that reason until "on" is sent.
            return DemoService::ok({{QStringLiteral("reply"), wanted}});
        });
}

// Account deletion: "/api/v3/user/delete" (legacy "/api/app/user/delete") with "uid" and
// "token". An account's own token deletes the account: its token stops working. The
// administrator's account is refused with status "fail" ("admin account"), the way the
// service keeps staff accounts. An unknown or revoked token is "invalid token"; a uid that
// is not the token's own "uid mismatch". Every request is kept with the accounts' requests.
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using corvalen::demo::DemoAccounts;
using corvalen::demo::requestParameter;

QJsonObject accountDeleteEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

QHttpServerResponse accountDeleteReply(const QString &status, const QString &reason = {})
{
    QJsonObject data{{QStringLiteral("status"), status}};
    if (!reason.isEmpty())
        data.insert(QStringLiteral("reason"), reason);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QHttpServerResponse accountDeleteAnswer(DemoAccounts &accounts, const QHttpServerRequest &request)
{
    if (auto rejected = corvalen::demo::rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    const QString owner = accounts.accepts(token) ? accounts.uidOf(token) : QString();
    if (owner.isEmpty())
        return accountDeleteReply(QStringLiteral("fail"), QStringLiteral("invalid token"));
    if (requestParameter(request, "uid") != owner)
        return accountDeleteReply(QStringLiteral("fail"), QStringLiteral("uid mismatch"));
    if (owner == QLatin1String(corvalen::demo::kDemoAdminUid))
        return accountDeleteReply(QStringLiteral("fail"), QStringLiteral("admin account"));
    accounts.revoke(token);
    return accountDeleteReply(QStringLiteral("ok"));
}

} // namespace

CORVALEN_DEMO_ROUTES(accountdelete)
{
    DemoAccounts *accounts = &DemoAccounts::of(service);
    for (const char *path : {"/api/v3/user/delete", "/api/app/user/delete"}) {
        service.http().route(QLatin1String(path), [accounts](const QHttpServerRequest &request) {
            accounts->addRequest(accountDeleteEntry(request));
            return accountDeleteAnswer(*accounts, request);
        });
    }
}

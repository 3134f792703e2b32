// The store-credit route: "/api/v3/store_credit/redeem" (legacy "?cmd=card") takes
// "cardno" and "token"; a known unused code is applied once, a used one is refused with
// its reason, any other is "not found". Unknown and revoked tokens are "invalid token".
#include "tools/demo-service/redeem.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::demo;

// The reason is passed to the client word for word; the HTTP status stays 200.
QHttpServerResponse creditRefusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                             {QStringLiteral("reason"), reason}}}});
}

// Merges body and query for the record, the query winning on equal names. The path is added last,
// so no parameter can replace it.
QJsonObject creditRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    for (const auto &[key, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

// Takes a code through the checks in a fixed order: signature, token, known code, unused code. The
// credits change only after the last one, so a refused request can be repeated without side
// effects on them.
QHttpServerResponse answerRedeem(DemoAccounts &accounts, DemoCredits &credits,
                                 const QHttpServerRequest &request)
{
    accounts.addRequest(creditRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return creditRefusal(QStringLiteral("invalid token"));
    const QString code = requestParameter(request, "cardno");
    // Only two codes exist here. Any other text, an empty one included, stops at this point and
    // never reaches the credits.
    if (code != QLatin1String(kDemoCreditCode) && code != QLatin1String(kDemoUsedCreditCode))
        return creditRefusal(QStringLiteral("not found"));
    // Has to come before use(), or the first redemption would be refused as a repeat. The question
    // is asked by code alone, without the account, so a code spent by one account is spent for
    // all.
    if (credits.used(code))
        return creditRefusal(QString::fromLatin1(kDemoCreditUsedReason));
    credits.use(code);
    // Reached only on success, so refused codes do not count as a redemption.
    credits.noteRedeemed();
    // The 30 days are a fixed figure in the reply; this handler does not change the account's plan
    // time.
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("cardno"), code},
                                             {QStringLiteral("days"), 30}}}});
}

} // namespace

namespace corvalen::demo {

// One instance for each service, created on first request and owned by the service as its child.
// Handlers therefore share the same used codes whichever route they serve.
DemoCredits &DemoCredits::of(DemoService &service)
{
    auto *credits = service.findChild<DemoCredits *>(QString(), Qt::FindDirectChildrenOnly);
    if (!credits)
        credits = new DemoCredits(&service);
    return *credits;
}

} // namespace corvalen::demo

// Both entry points run the same handler on the same state, so a code redeemed through the "card"
// command is also used up for the v3 route.
CORVALEN_DEMO_ROUTES(redeem)
{
    DemoAccounts *accounts = &DemoAccounts::of(service);
    DemoCredits *credits = &DemoCredits::of(service);
    service.http().route(QStringLiteral("/api/v3/store_credit/redeem"),
                         [accounts, credits](const QHttpServerRequest &r) {
                             return answerRedeem(*accounts, *credits, r);
                         });
    service.addDispatchCommand(QStringLiteral("card"),
                               [accounts, credits](const QHttpServerRequest &r) {
                                   return answerRedeem(*accounts, *credits, r);
                               });
    // The refresh that follows a redemption fails once when a test asks for it.
    service.http().afterRequest([credits](QHttpServerResponse &&response,
                                          const QHttpServerRequest &request) {
        // The path is tested first, so replies of other routes pass without the switch being
        // looked at.
        if (request.url().path() != QLatin1String("/api/v3/user/get") || !credits->refreshFailing())
            return std::move(response);
        // Reset before the refusal is returned, so that the next refresh gets its normal answer.
        credits->refreshFailed();
        // A refusal that names the user: an ordinary failure, not a lost sign-in.
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("data"),
             QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                         {QStringLiteral("reason"), QStringLiteral("system busy")},
                         {QStringLiteral("user"),
                          QJsonObject{{QStringLiteral("uid"), QLatin1String(kDemoUserUid)}}}}}});
    });
}

// The upgrade routes: the quote of an upgrade (the trade-in of what is left of the current
// order and, by the quote kind, the price of the target plan for the devices asked) and
// the cancel of the paying upgrade order. Unknown and revoked tokens are answered
// "invalid token".
#include "tools/demo-service/upgrades.h"

#include <cmath>

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/payments.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::demo;

// The catalogue's figures the quote needs (see plans.cpp): pid, "rmb" cents, devices.
struct UpgradeTarget {
    const char *pid;
    qint64 cents;
    int link;
};

// answerQuote() divides by the device count, so it must stay above zero in each row. Its search
// does not stop at a match, so with a repeated pid the later row would win.
const UpgradeTarget kUpgradeTargets[] = {
    {"101", 1990, 1}, {"102", 4990, 2}, {"103", 15900, 3},
    {"201", 3990, 1}, {"202", 9900, 2}, {"203", 29900, 3},
};

QHttpServerResponse upgradeRefusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                             {QStringLiteral("reason"), reason}}}});
}

// The status is inserted last and replaces one that a scripted quote may carry.
QHttpServerResponse upgradeData(QJsonObject data)
{
    data.insert(QStringLiteral("status"), QStringLiteral("ok"));
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

// Query values replace body members of the same name, and the path is written last. A body that is
// not a JSON object adds nothing.
QJsonObject upgradeRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    for (const auto &[key, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

// What is left of the order, in cents: its payment times the share of its time not used.
qint64 upgradeTradeInCents(const QJsonObject &order)
{
    // "payamount" holds JSON as a string inside the order, so it is parsed a second time; a
    // missing or broken one counts as 0 cents.
    const QJsonObject paid =
        QJsonDocument::fromJson(order.value(QStringLiteral("payamount")).toString().toUtf8())
            .object();
    const double cents = paid.value(QStringLiteral("rmb")).toDouble();
    const double time = order.value(QStringLiteral("time")).toDouble();
    const QDateTime end = QDateTime::fromString(order.value(QStringLiteral("end")).toString(),
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Keeps the division below from a zero time, and an order without a readable end has no
    // trade-in.
    if (time <= 0 || !end.isValid())
        return 0;
    QDateTime endUtc = end;
    // The end text names no zone and is parsed as local time. This relabels the same clock reading
    // as UTC without shifting it; otherwise the time left would be off by the machine's UTC
    // offset.
    endUtc.setTimeSpec(Qt::UTC);
    const double left = std::max<double>(0, QDateTime::currentDateTimeUtc().secsTo(endUtc));
    // Time is in seconds: 4990 cents with 1296000 of 2592000 seconds left give 2495. The cap at
    // 1.0 keeps the trade-in from exceeding the payment, and an expired order has 0 left. Halves
    // round up, so 497.5 becomes 498.
    return qint64(std::llround(cents * std::min(1.0, left / time)));
}

// Token and order are checked before any preset answer, so tests that script a quote or a refusal
// still need an accepted token and an enabled order.
QHttpServerResponse answerQuote(DemoAccounts &accounts, DemoUpgrades &upgrades,
                                const QHttpServerRequest &request)
{
    accounts.addRequest(upgradeRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return upgradeRefusal(QStringLiteral("invalid token"));
    const QJsonObject order =
        accounts.accessOf(token, requestParameter(request, "upgrading_from_oid"));
    if (order.value(QStringLiteral("state")).toString().toLower() != QLatin1String("enable"))
        return upgradeRefusal(QStringLiteral("order not upgradeable"));
    // A preset refusal beats a scripted quote, and both skip the calculation below.
    if (!upgrades.quoteRefusal().isEmpty())
        return upgradeRefusal(upgrades.quoteRefusal());
    if (!upgrades.scriptedQuote().isEmpty())
        return upgradeData(upgrades.scriptedQuote());

    const qint64 tradeIn = upgradeTradeInCents(order);
    QJsonObject data{{QStringLiteral("discount"), QJsonObject{{QStringLiteral("rmb"), tradeIn}}}};
    // This kind answers before "pid" is read, so an unknown plan is refused for the other kinds
    // alone.
    if (upgrades.quoteKind() == DemoQuoteKind::TradeIn)
        return upgradeData(data);
    const QString pid = requestParameter(request, "pid");
    const UpgradeTarget *target = nullptr;
    for (const UpgradeTarget &t : kUpgradeTargets)
        if (pid == QLatin1String(t.pid))
            target = &t;
    if (!target)
        return upgradeRefusal(QStringLiteral("not found pid"));
    bool counted = false;
    const int devices = requestParameter(request, "link").toInt(&counted);
    // A missing, non-numeric, zero or negative "link" falls back to the plan's own device count.
    const int link = counted && devices > 0 ? devices : target->link;
    // Multiplying before dividing keeps the cents: pid 203 for 3 devices stays 29900, where 29900
    // / 3 * 3 would give 29898. For pid 102 and 3 devices the total is 4990 * 3 / 2 = 7485.
    const qint64 total = target->cents * link / target->link;
    // A trade-in above the total makes the price 0, while "discount" still shows the full
    // trade-in.
    data.insert(QStringLiteral("price"),
                QJsonObject{{QStringLiteral("rmb"), std::max<qint64>(0, total - tradeIn)}});
    // The flag is sent as text, not as a JSON boolean, and the Priced kind leaves it out.
    if (upgrades.quoteKind() == DemoQuoteKind::Dynamic)
        data.insert(QStringLiteral("dynamic"), QStringLiteral("true"));
    else if (upgrades.quoteKind() == DemoQuoteKind::Fixed)
        data.insert(QStringLiteral("dynamic"), QStringLiteral("false"));
    return upgradeData(data);
}

QHttpServerResponse answerCancel(DemoAccounts &accounts, DemoUpgrades &upgrades,
                                 DemoPayments &payments, const QHttpServerRequest &request)
{
    accounts.addRequest(upgradeRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return upgradeRefusal(QStringLiteral("invalid token"));
    const QString fromOid = requestParameter(request, "upgrading_from_oid");
    // An upgrade paid through the demo's payments, else the one the demo user starts with.
    const QString uid = accounts.uidOf(token);
    // Payments get the first try. Marking the order here as well keeps the seeded branch below
    // from accepting a later cancel of the same order.
    if (payments.cancelUpgrade(uid, fromOid)) {
        upgrades.markCancelled(fromOid);
        return upgradeData({});
    }
    // The demo user's initial upgrade is recognised by uid and order id together; other users and
    // orders have nothing to cancel at this point.
    const bool seeded =
        uid == QLatin1String(kDemoUserUid) && fromOid == QLatin1String(kDemoPlanOid);
    // A repeated cancel ends here, because the first one marked the order; so does one for a user
    // whose upgrade the payments report as cancelled.
    if (!seeded || upgrades.cancelled(fromOid) || payments.upgradeCancelled(uid))
        return upgradeRefusal(QStringLiteral("no upgrade order"));
    upgrades.markCancelled(fromOid);
    return upgradeData({});
}

// The last matching argument wins, since the loop runs on after a match; 16 is the length of
// "--upgrade-quote=". A missing or unknown kind means TradeIn.
DemoQuoteKind upgradeQuoteKindOf(const QStringList &arguments)
{
    QString kind;
    for (const QString &a : arguments)
        if (a.startsWith(QLatin1String("--upgrade-quote=")))
            kind = a.mid(16);
    if (kind == QLatin1String("priced"))
        return DemoQuoteKind::Priced;
    if (kind == QLatin1String("dynamic"))
        return DemoQuoteKind::Dynamic;
    if (kind == QLatin1String("fixed"))
        return DemoQuoteKind::Fixed;
    return DemoQuoteKind::TradeIn;
}

} // namespace

namespace corvalen::demo {

// Creates the state on first use as a child of the service, which owns it from then on, so later
// calls return the same object.
DemoUpgrades &DemoUpgrades::of(DemoService &service)
{
    auto *upgrades = service.findChild<DemoUpgrades *>(QString(), Qt::FindDirectChildrenOnly);
    if (!upgrades)
        upgrades = new DemoUpgrades(&service);
    return *upgrades;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(upgrades)
{
    DemoAccounts *accounts = &DemoAccounts::of(service);
    DemoUpgrades *upgrades = &DemoUpgrades::of(service);
    DemoPayments *payments = &DemoPayments::of(service);
    // The kind is read from the arguments once, when the routes are registered; the handlers ask
    // for it on each quote, so a later setQuoteKind() takes effect.
    upgrades->setQuoteKind(upgradeQuoteKindOf(service.arguments()));
    // Both paths answer from the same state, so a change made through one shows on the other.
    for (const char *path : {"/api/v3/pay/discount", "/api/app/upgrade/discount"})
        service.http().route(QString::fromLatin1(path),
                             [accounts, upgrades](const QHttpServerRequest &request) {
                                 return answerQuote(*accounts, *upgrades, request);
                             });
    for (const char *path : {"/api/v3/pay/cancel", "/api/app/upgrade/cancel"})
        service.http().route(QString::fromLatin1(path),
                             [accounts, upgrades, payments](const QHttpServerRequest &request) {
                                 return answerCancel(*accounts, *upgrades, *payments, request);
                             });
}

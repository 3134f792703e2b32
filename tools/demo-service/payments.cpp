// The payment routes: "/api/v3/pay" and the web payment "/light/spy/pay/v2" make orders
// that stay "paying" until the demo pay page "/demo/pay/<oid>" is opened.
#include "tools/demo-service/payments.h"

#include <memory>

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrent>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/plans.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace corvalen::demo {

namespace {

// A USDT order: 12.5 USDT to a TRC20 address.
constexpr qint64 kDemoUsdtAmount = 12500000;
constexpr char kDemoUsdtAddress[] = "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE";

// A refusal is still an HTTP 200 reply: the client has to look at "status" inside "data", not at
// the HTTP code. The reason is sent word for word.
QHttpServerResponse paymentRefusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                             {QStringLiteral("reason"), reason}}}});
}

QString paymentParameter(const QHttpServerRequest &request, const char *name)
{
    return requestParameter(request, name);
}

// Reads the coupons from either form of request. A JSON body with a "coupons" array wins, even
// when the array is empty. Otherwise the parameter is split at commas: "A,B" gives two codes. A
// body that is not JSON parses to an empty object and so falls through to the parameter.
QStringList paymentCoupons(const QHttpServerRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QJsonValue coupons = body.value(QStringLiteral("coupons"));
    QStringList codes;
    if (coupons.isArray()) {
        for (const QJsonValue &code : coupons.toArray())
            codes.append(code.toString());
        return codes;
    }
    const QString joined = paymentParameter(request, "coupons");
    // Splitting an empty string would give one empty code instead of none.
    if (!joined.isEmpty())
        codes = joined.split(u',');
    return codes;
}

QJsonObject paymentRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("path"), request.url().path());
    entry.insert(QStringLiteral("method"), request.method() == QHttpServerRequest::Method::Post
                                               ? QStringLiteral("POST")
                                               : QStringLiteral("GET"));
    entry.insert(QStringLiteral("query"), request.url().query(QUrl::FullyDecoded));
    entry.insert(QStringLiteral("body"), QString::fromUtf8(request.body()));
    return entry;
}

// Answers both pay routes. The request is recorded before any check, so payRequests() also lists
// the rejected ones. All refusals come before addOrder(), so a refused request neither stores an
// order nor uses up an order number.
QHttpServerResponse answerPay(DemoService &service, const QHttpServerRequest &request)
{
    DemoPayments &payments = DemoPayments::of(service);
    payments.addPayRequest(paymentRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = paymentParameter(request, "token");
    DemoAccounts &accounts = DemoAccounts::of(service);
    if (!accounts.accepts(token))
        return paymentRefusal(QStringLiteral("invalid token"));
    DemoPaymentOrder order;
    order.token = token;
    // The account is fixed here, when the order is made; later lookups compare this uid and not
    // the token.
    order.uid = accounts.uidOf(token);
    order.pid = paymentParameter(request, "pid");
    order.method = paymentParameter(request, "method");
    order.link = paymentParameter(request, "link");
    order.coupons = paymentCoupons(request);
    order.upgradingFromOid = paymentParameter(request, "upgrading_from_oid");
    if (order.pid.isEmpty() || order.pid == QLatin1String("missing"))
        return paymentRefusal(QStringLiteral("not found pid"));
    if (order.coupons.contains(QStringLiteral("BAD")))
        return paymentRefusal(QStringLiteral("invalid coupon"));
    if (order.method == QLatin1String("busy"))
        return paymentRefusal(QStringLiteral("system busy"));
    // "refuse:<reason>": any refusal the service can give, for the app's reading of each.
    if (order.method.startsWith(QLatin1String("refuse:")))
        return paymentRefusal(order.method.mid(7));
    // A reference to the stored order, so the pay URL, amount and mode set below are kept with it.
    // It holds only until the next order is appended, which may move the list's elements. The
    // order must be added first because the pay link needs the oid given there.
    DemoPaymentOrder &made = payments.addOrder(std::move(order));
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("oid"), made.oid},
                     {QStringLiteral("method"), made.method},
                     {QStringLiteral("expire"), QString::number(made.expireMinutes)}};
    // The method is tested before the pid: a "usdt" order gets the address even when its pid is
    // "qr" or "applink".
    if (made.method == QLatin1String("usdt")) {
        made.payUrl = QLatin1String(kDemoUsdtAddress);
        made.amount = kDemoUsdtAmount;
        data.insert(QStringLiteral("amount"), made.amount);
    } else if (made.pid == QLatin1String("applink")) {
        // A pay link into the app itself: the app must neither launch nor follow it.
        made.payUrl = QStringLiteral("corvalen://paymentStatus?status=success");
    } else {
        // For the first numbered order the link ends in "/demo/pay/ord-30001". A QR-mode order has
        // the same kind of link and differs only by "mode".
        made.payUrl = service.baseUrl() + QStringLiteral("/demo/pay/") + made.oid;
        if (made.pid == QLatin1String("qr") || made.method == QLatin1String("alipay")) {
            made.mode = QStringLiteral("QRCODE");
            data.insert(QStringLiteral("mode"), made.mode);
        }
    }
    data.insert(QStringLiteral("payurl"), made.payUrl);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

// Opening the page is the payment itself: a plain request moves the order to "enable", and "state"
// in the query picks another outcome. The value is stored as given, without a check against the
// known states.
QHttpServerResponse answerDemoPayPage(DemoService &service, const QString &oid,
                                      const QHttpServerRequest &request)
{
    if (!request.remoteAddress().isLoopback())
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
    DemoPayments &payments = DemoPayments::of(service);
    QString state = QUrlQuery(request.url()).queryItemValue(QStringLiteral("state"));
    if (state.isEmpty())
        state = QStringLiteral("enable");
    if (!payments.setState(oid, state))
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    // The time is set only the first time, so reloading the page does not move the end of the paid
    // period.
    if (DemoPaymentOrder *paid = payments.order(oid);
        paid && state == QLatin1String("enable") && !paid->paidAt.isValid())
        paid->paidAt = QDateTime::currentDateTimeUtc();
    // Both texts come from the URL, hence the escaping. The two-argument arg() fills both places
    // in one pass, so a "%2" inside the oid is not replaced.
    const QString page = QStringLiteral("<html><body><h1>Order %1</h1><p>%2</p></body></html>")
                             .arg(oid.toHtmlEscaped(), state.toHtmlEscaped());
    return QHttpServerResponse(QByteArrayLiteral("text/html"), page.toUtf8());
}

} // namespace

// Returns the service's single DemoPayments, made on first use as a direct child and so deleted
// with the service. The pay routes and the order queries share their orders through it.
DemoPayments &DemoPayments::of(DemoService &service)
{
    auto *payments = service.findChild<DemoPayments *>(QString(), Qt::FindDirectChildrenOnly);
    if (!payments)
        payments = new DemoPayments(&service);
    return *payments;
}

// The pointer leads into m_orders and must not be kept across addOrder(), which may move the
// elements. It is null for an unknown oid.
DemoPaymentOrder *DemoPayments::order(const QString &oid)
{
    for (DemoPaymentOrder &order : m_orders)
        if (order.oid == oid)
            return &order;
    return nullptr;
}

DemoPaymentOrder &DemoPayments::addOrder(DemoPaymentOrder order)
{
    // Needs a DemoService as parent to look up the token; with any other parent an order without a
    // uid stays without one, and accessOf() and paidAccesses() never return it.
    if (auto *service = qobject_cast<DemoService *>(parent()); service && order.uid.isEmpty())
        order.uid = DemoAccounts::of(*service).uidOf(order.token);
    // Only orders without an oid take a number, so a preset oid leaves the sequence at its place.
    // A preset oid is not compared with those in the list; order() finds the first match.
    if (order.oid.isEmpty())
        order.oid = QStringLiteral("ord-") + QString::number(m_next++);
    m_orders.append(std::move(order));
    return m_orders.last();
}

// Changes the state alone. The payment time is the pay page's to set, so an order enabled through
// this call has no "paytime" or "end" in its access.
bool DemoPayments::setState(const QString &oid, const QString &state)
{
    DemoPaymentOrder *found = order(oid);
    if (!found)
        return false;
    found->state = state;
    return true;
}

namespace {

QString paymentServerTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The order as the accesses list it. A catalogue plan gives its name, type, devices, time
// and price (for the devices ordered); any other pid is a one-device regular order of ¥19.90.
QJsonObject paymentAccess(const DemoPaymentOrder &order)
{
    // Empty for a pid outside the catalogue; each use below then has its own fallback.
    const std::optional<DemoPlanTerms> plan = demoPlanTerms(order.pid);
    // Empty or non-numeric text reads as 0, and a negative number is raised to 0.
    const qint64 extra = std::max<qint64>(0, order.link.toLongLong());
    // At least 1, as it is also the divisor of the price. Example: a plan of 1001 cents for 2
    // devices, with 1 extra, makes 3 devices. The exact price is 1501.5 cents; (2 * 1001 * 3 + 2)
    // / 4 gives 1502.
    const qint64 planLink = plan && plan->link > 0 ? plan->link : 1;
    const qint64 devices = planLink + extra;
    // Whole cents, rounded once, halves up, as the store's total.
    const qint64 cents = plan ? (2 * plan->cents * devices + planLink) / (2 * planLink) : 1990;
    // "payamount" is JSON written as text inside the JSON object: the client gets the string
    // {"rmb":1990} and has to parse it a second time.
    QJsonObject access{{QStringLiteral("app"), QStringLiteral("corvalen")},
                       {QStringLiteral("oid"), order.oid},
                       {QStringLiteral("pid"), order.pid},
                       {QStringLiteral("type"), plan ? plan->type : QStringLiteral("regular")},
                       {QStringLiteral("state"), order.state},
                       {QStringLiteral("link"), devices},
                       {QStringLiteral("payamount"),
                        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("rmb"), cents}})
                                              .toJson(QJsonDocument::Compact))}};
    if (plan)
        access.insert(QStringLiteral("name"), plan->name);
    // Depends on the payment time, not on the state: an order that was paid and later disabled
    // keeps these fields. The period is the plan's minutes in seconds, or 30 days (2592000
    // seconds) without a plan.
    if (order.paidAt.isValid()) {
        const qint64 seconds = plan ? qint64(plan->minutes) * 60 : 30LL * 86400;
        // Takes the part after the last hyphen: "ord-30001" gives "PAY-30001".
        access.insert(QStringLiteral("payno"),
                      QString(QStringLiteral("PAY-") + order.oid.section(QLatin1Char('-'), -1)));
        access.insert(QStringLiteral("paytime"), paymentServerTime(order.paidAt));
        access.insert(QStringLiteral("time"), seconds);
        access.insert(QStringLiteral("end"), paymentServerTime(order.paidAt.addSecs(seconds)));
        access.insert(QStringLiteral("flow"), 0);
    }
    return access;
}

} // namespace

QJsonObject DemoPayments::accessOf(const QString &uid, const QString &oid) const
{
    // Another account's order looks the same as one that does not exist. An empty uid matches
    // nothing, even an order stored without an account.
    for (const DemoPaymentOrder &order : m_orders)
        if (order.oid == oid && !uid.isEmpty() && order.uid == uid)
            return paymentAccess(order);
    return {};
}

QJsonArray DemoPayments::paidAccesses(const QString &uid) const
{
    QJsonArray paid;
    for (const DemoPaymentOrder &order : m_orders)
        if (!uid.isEmpty() && order.uid == uid && order.state == QLatin1String("enable"))
            paid.append(paymentAccess(order));
    return paid;
}

// Returns a copy, so changing it does not change the stored order; cancelUpgrade() does that. Give
// a real `fromOid`: ordinary orders have an empty one, and an empty argument would match them.
std::optional<DemoPaymentOrder> DemoPayments::payingUpgradeOf(const QString &uid,
                                                              const QString &fromOid) const
{
    for (const DemoPaymentOrder &order : m_orders)
        if (order.uid == uid && order.upgradingFromOid == fromOid &&
            order.state == QLatin1String("paying"))
            return order;
    return std::nullopt;
}

bool DemoPayments::cancelUpgrade(const QString &uid, const QString &fromOid)
{
    for (DemoPaymentOrder &order : m_orders) {
        if (order.uid != uid || order.upgradingFromOid != fromOid ||
            order.state != QLatin1String("paying"))
            continue;
        // Only the first match is cancelled, and the order stays in the list as "disable". The uid
        // is noted separately, so upgradeCancelled() answers per account and not per order.
        order.state = QStringLiteral("disable");
        m_cancelledUpgrades.append(uid);
        return true;
    }
    return false;
}

void DemoPayments::scriptStates(const QString &oid, QStringList states)
{
    // Replaces whatever was left of an earlier script for this oid.
    m_scripted[oid] = std::move(states);
}

// Removes and returns the next scripted state. Once the script is used up, the empty result tells
// the caller to keep the order's real state.
std::optional<QString> DemoPayments::takeScriptedState(const QString &oid)
{
    auto it = m_scripted.find(oid);
    if (it == m_scripted.end() || it->isEmpty())
        return std::nullopt;
    return it->takeFirst();
}

int DemoPayments::queryCount(const QString &oid) const
{
    return int(m_queries.count(oid));
}

// Answers one order query and counts it. A query for an order the account does not have is not
// counted and uses up no scripted state. The script replaces "state" in this reply alone: with
// "paying" and "enable" scripted, two queries answer these in turn and the third gives the stored
// state.
QJsonObject demoPaymentAccess(DemoService &service, const QString &token, const QString &oid)
{
    DemoPayments &payments = DemoPayments::of(service);
    QJsonObject access = payments.accessOf(DemoAccounts::of(service).uidOf(token), oid);
    if (access.isEmpty())
        return access;
    payments.countQuery(oid);
    if (auto scripted = payments.takeScriptedState(oid))
        access.insert(QStringLiteral("state"), *scripted);
    return access;
}

QFuture<QHttpServerResponse> answerPaymentQueryLater(DemoService &service,
                                                     QHttpServerResponse response)
{
    // Read here, on the caller's thread, because DemoPayments belongs to the main thread; the pool
    // task works only with the captured copy and the response.
    const qint64 delay = DemoPayments::of(service).queryDelay().count();
    // The response can only be moved. Holding it through a shared pointer keeps the lambda below
    // copyable.
    auto kept = std::make_shared<QHttpServerResponse>(std::move(response));
    if (delay <= 0)
        return QtFuture::makeReadyFuture(std::move(*kept));
    return QtConcurrent::run([kept, delay]() {
        // Blocks a pool thread and not the event loop, which is why other requests are answered
        // meanwhile.
        QThread::msleep(static_cast<unsigned long>(delay));
        return std::move(*kept);
    });
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(payments)
{
    using namespace corvalen::demo;
    DemoService *owner = &service;
    // The upgrade order exists from the start. Its oid is preset, so the first order a client
    // makes still gets number 30001, and its uid is preset, so addOrder() does not have to look up
    // the token.
    DemoPaymentOrder upgrade;
    upgrade.oid = QLatin1String(kDemoUpgradeOid);
    upgrade.token = QLatin1String(kDemoUserToken);
    upgrade.uid = QLatin1String(kDemoUserUid);
    upgrade.pid = QStringLiteral("203");
    upgrade.method = QStringLiteral("creditcard");
    upgrade.link = QStringLiteral("2");
    upgrade.upgradingFromOid = QLatin1String(kDemoPlanOid);
    DemoPayments::of(service).addOrder(std::move(upgrade));
    for (const char *path : {"/api/v3/pay", "/light/spy/pay/v2"})
        service.http().route(QString::fromLatin1(path), [owner](const QHttpServerRequest &request) {
            return answerPay(*owner, request);
        });
    // Must be registered before "/demo/pay/<arg>": rules are tried in the order they were added,
    // and that pattern would take "inquiry" for an oid. This page only shows text and changes no
    // order.
    service.http().route(
        QStringLiteral("/demo/pay/inquiry"), [](const QHttpServerRequest &request) {
            const QString oid = QUrlQuery(request.url()).queryItemValue(QStringLiteral("oid"));
            return QHttpServerResponse(
                QByteArrayLiteral("text/html"),
                QStringLiteral("<html><body><p>Order %1: ask us anything.</p></body></html>")
                    .arg(oid.toHtmlEscaped())
                    .toUtf8());
        });
    service.http().route(QStringLiteral("/demo/pay/<arg>"),
                         [owner](const QString &oid, const QHttpServerRequest &request) {
                             return answerDemoPayPage(*owner, oid, request);
                         });
}

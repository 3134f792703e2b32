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
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace corvalen::demo {

namespace {

// A USDT order: 12.5 USDT to a TRC20 address.
constexpr qint64 kDemoUsdtAmount = 12500000;
constexpr char kDemoUsdtAddress[] = "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE";

QHttpServerResponse paymentRefusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), reason}}}});
}

QString paymentParameter(const QHttpServerRequest &request, const char *name)
{
    return requestParameter(request, name);
}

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
    if (!joined.isEmpty())
        codes = joined.split(u',');
    return codes;
}

QJsonObject paymentRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("path"), request.url().path());
    entry.insert(QStringLiteral("method"), request.method() == QHttpServerRequest::Method::Post ? QStringLiteral("POST")
                                                                                                : QStringLiteral("GET"));
    entry.insert(QStringLiteral("query"), request.url().query(QUrl::FullyDecoded));
    entry.insert(QStringLiteral("body"), QString::fromUtf8(request.body()));
    return entry;
}

QHttpServerResponse answerPay(DemoService &service, const QHttpServerRequest &request)
{
    DemoPayments &payments = DemoPayments::of(service);
    payments.addPayRequest(paymentRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = paymentParameter(request, "token");
    DemoAccounts &accounts = DemoAccounts::of(service);
    if (token.isEmpty() || accounts.isRevoked(token) || accounts.userReply(token).isEmpty())
        return paymentRefusal(QStringLiteral("invalid token"));
    DemoPaymentOrder order;
    order.token = token;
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
    DemoPaymentOrder &made = payments.addOrder(std::move(order));
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("oid"), made.oid},
                     {QStringLiteral("method"), made.method},
                     {QStringLiteral("expire"), QString::number(made.expireMinutes)}};
    if (made.method == QLatin1String("usdt")) {
        made.payUrl = QLatin1String(kDemoUsdtAddress);
        made.amount = kDemoUsdtAmount;
        data.insert(QStringLiteral("amount"), made.amount);
    } else if (made.pid == QLatin1String("applink")) {
        // A pay link that is no web address: the app must neither launch nor follow it.
        made.payUrl = QStringLiteral("corvalen://paymentStatus?status=success");
    } else {
        made.payUrl = service.baseUrl() + QStringLiteral("/demo/pay/") + made.oid;
        if (made.pid == QLatin1String("qr") || made.method == QLatin1String("alipay")) {
            made.mode = QStringLiteral("QRCODE");
            data.insert(QStringLiteral("mode"), made.mode);
        }
    }
    data.insert(QStringLiteral("payurl"), made.payUrl);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QHttpServerResponse answerDemoPayPage(DemoService &service, const QString &oid, const QHttpServerRequest &request)
{
    if (!request.remoteAddress().isLoopback())
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
    DemoPayments &payments = DemoPayments::of(service);
    QString state = QUrlQuery(request.url()).queryItemValue(QStringLiteral("state"));
    if (state.isEmpty())
        state = QStringLiteral("enable");
    if (!payments.setState(oid, state))
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    const QString page = QStringLiteral("<html><body><h1>Order %1</h1><p>%2</p></body></html>")
                             .arg(oid.toHtmlEscaped(), state.toHtmlEscaped());
    return QHttpServerResponse(QByteArrayLiteral("text/html"), page.toUtf8());
}

} // namespace

DemoPayments &DemoPayments::of(DemoService &service)
{
    auto *payments = service.findChild<DemoPayments *>(QString(), Qt::FindDirectChildrenOnly);
    if (!payments)
        payments = new DemoPayments(&service);
    return *payments;
}

DemoPaymentOrder *DemoPayments::order(const QString &oid)
{
    for (DemoPaymentOrder &order : m_orders)
        if (order.oid == oid)
            return &order;
    return nullptr;
}

DemoPaymentOrder &DemoPayments::addOrder(DemoPaymentOrder order)
{
    if (order.oid.isEmpty())
        order.oid = QStringLiteral("ord-") + QString::number(m_next++);
    m_orders.append(std::move(order));
    return m_orders.last();
}

bool DemoPayments::setState(const QString &oid, const QString &state)
{
    DemoPaymentOrder *found = order(oid);
    if (!found)
        return false;
    found->state = state;
    return true;
}

QJsonObject DemoPayments::accessOf(const QString &token, const QString &oid) const
{
    for (const DemoPaymentOrder &order : m_orders) {
        if (order.oid != oid || order.token != token)
            continue;
        return QJsonObject{{QStringLiteral("oid"), order.oid},
                           {QStringLiteral("pid"), order.pid},
                           {QStringLiteral("app"), QStringLiteral("corvalen")},
                           {QStringLiteral("type"), QStringLiteral("regular")},
                           {QStringLiteral("state"), order.state},
                           {QStringLiteral("link"), order.link.toLongLong() + 1},
                           {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":1990})")}};
    }
    return {};
}

std::optional<DemoPaymentOrder> DemoPayments::payingUpgradeOf(const QString &token, const QString &fromOid) const
{
    for (const DemoPaymentOrder &order : m_orders)
        if (order.token == token && order.upgradingFromOid == fromOid && order.state == QLatin1String("paying"))
            return order;
    return std::nullopt;
}

bool DemoPayments::cancelUpgrade(const QString &token, const QString &fromOid)
{
    for (DemoPaymentOrder &order : m_orders) {
        if (order.token != token || order.upgradingFromOid != fromOid || order.state != QLatin1String("paying"))
            continue;
        order.state = QStringLiteral("disable");
        m_cancelledUpgrades.append(token);
        return true;
    }
    return false;
}

void DemoPayments::scriptStates(const QString &oid, QStringList states)
{
    m_scripted[oid] = std::move(states);
}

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

QJsonObject demoPaymentAccess(DemoService &service, const QString &token, const QString &oid)
{
    DemoPayments &payments = DemoPayments::of(service);
    QJsonObject access = payments.accessOf(token, oid);
    if (access.isEmpty())
        return access;
    payments.countQuery(oid);
    if (auto scripted = payments.takeScriptedState(oid))
        access.insert(QStringLiteral("state"), *scripted);
    return access;
}

QFuture<QHttpServerResponse> answerPaymentQueryLater(DemoService &service, QHttpServerResponse response)
{
    const qint64 delay = DemoPayments::of(service).queryDelay().count();
    auto kept = std::make_shared<QHttpServerResponse>(std::move(response));
    if (delay <= 0)
        return QtFuture::makeReadyFuture(std::move(*kept));
    return QtConcurrent::run([kept, delay]() {
        QThread::msleep(static_cast<unsigned long>(delay));
        return std::move(*kept);
    });
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(payments)
{
    using namespace corvalen::demo;
    DemoService *owner = &service;
    DemoPaymentOrder upgrade;
    upgrade.oid = QLatin1String(kDemoUpgradeOid);
    upgrade.token = QLatin1String(kDemoUserToken);
    upgrade.pid = QStringLiteral("203");
    upgrade.method = QStringLiteral("creditcard");
    upgrade.link = QStringLiteral("2");
    upgrade.upgradingFromOid = QLatin1String(kDemoPlanOid);
    DemoPayments::of(service).addOrder(std::move(upgrade));
    for (const char *path : {"/api/v3/pay", "/light/spy/pay/v2"})
        service.http().route(QString::fromLatin1(path),
                             [owner](const QHttpServerRequest &request) { return answerPay(*owner, request); });
    service.http().route(QStringLiteral("/demo/pay/inquiry"), [](const QHttpServerRequest &request) {
        const QString oid = QUrlQuery(request.url()).queryItemValue(QStringLiteral("oid"));
        return QHttpServerResponse(QByteArrayLiteral("text/html"),
                                   QStringLiteral("<html><body><p>Order %1: ask us anything.</p></body></html>")
                                       .arg(oid.toHtmlEscaped())
                                       .toUtf8());
    });
    service.http().route(QStringLiteral("/demo/pay/<arg>"), [owner](const QString &oid, const QHttpServerRequest &request) {
        return answerDemoPayPage(*owner, oid, request);
    });
}

#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace corvalen::demo {

class DemoService;

// One payment order the demo made from a pay request.
struct DemoPaymentOrder {
    QString oid;
    QString token;
    QString uid; // the account the token belongs to
    QString pid;
    QString method;
    QString link; // extra devices, decimal text
    QStringList coupons;
    QString upgradingFromOid;                 // empty: not an upgrade
    QString state = QStringLiteral("paying"); // "paying", "enable", "disable", "timeout"
    QString payUrl;
    QString mode;      // "qrcode" for QR-mode orders, else empty
    qint64 amount = 0; // USDT orders: millionths of a USDT
    int expireMinutes = 30;
    QDateTime paidAt; // when it became "enable"
};

// The demo's payment orders. "/api/v3/pay" (POST) and "/light/spy/pay/v2" make one order
// each: "usdt" an address and an amount in millionths, the pid "qr" (or the method
// "alipay") a QR-mode order, the pid "applink" an app link as "payurl", anything else a
// pay link to the demo's own pay page. Refusals: pid "missing" ("not found pid"), the
// coupon "BAD" ("invalid coupon"), the method "busy" ("system busy"). An order
// stays "paying" until "/demo/pay/<oid>" is opened (127.0.0.1 only), then it is "enable";
// "/demo/pay/<oid>?state=disable" refuses it. The user of the demo token also has a paying
// upgrade order of its plan (kDemoUpgradeOid), cancelled through the upgrade cancel.
// Order queries ("/api/v3/access/get") answer these orders as accesses, and the accesses
// reply ("/api/v3/user/access/get") lists the paid ones with the account's own orders.
// Orders belong to the account, not to the token that made them. Main thread only.
class DemoPayments final : public QObject {
    Q_OBJECT
public:
    explicit DemoPayments(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoPayments)

    static DemoPayments &of(DemoService &service);

    const QList<DemoPaymentOrder> &orders() const { return m_orders; }
    DemoPaymentOrder *order(const QString &oid);
    // Adds `order`; an order without a uid takes its token's.
    DemoPaymentOrder &addOrder(DemoPaymentOrder order);
    bool setState(const QString &oid, const QString &state);

    // The order `oid` of account `uid` as an access object ("oid", "pid", "name", "type",
    // "state", "link", "payamount", and once paid "payno", "paytime", "time", "end");
    // empty when the account has none such.
    QJsonObject accessOf(const QString &uid, const QString &oid) const;
    // The orders of account `uid` that were paid ("enable"), as access objects, oldest first.
    QJsonArray paidAccesses(const QString &uid) const;

    // The paying upgrade order of `fromOid` for account `uid`, when there is one.
    std::optional<DemoPaymentOrder> payingUpgradeOf(const QString &uid,
                                                    const QString &fromOid) const;
    // Cancels it; false when none was paying.
    bool cancelUpgrade(const QString &uid, const QString &fromOid);
    bool upgradeCancelled(const QString &uid) const { return m_cancelledUpgrades.contains(uid); }

    // Each order query waits this long before it is answered (others go on meanwhile).
    void setQueryDelay(std::chrono::milliseconds delay) { m_queryDelay = delay; }
    std::chrono::milliseconds queryDelay() const { return m_queryDelay; }
    // The states the next order queries of `oid` answer, one per query, before the real one.
    void scriptStates(const QString &oid, QStringList states);
    std::optional<QString> takeScriptedState(const QString &oid);

    // One entry per pay request: "path", "method" (HTTP) and the request's parameters in
    // their order ("query" holds the raw query of a GET).
    const QList<QJsonObject> &payRequests() const { return m_payRequests; }
    void addPayRequest(QJsonObject request) { m_payRequests.append(std::move(request)); }
    // Order queries seen, by oid.
    int queryCount(const QString &oid) const;
    void countQuery(const QString &oid) { m_queries.append(oid); }

private:
    QList<DemoPaymentOrder> m_orders;
    QStringList m_cancelledUpgrades;
    QList<QJsonObject> m_payRequests;
    QStringList m_queries;
    QHash<QString, QStringList> m_scripted;
    std::chrono::milliseconds m_queryDelay{0};
    int m_next = 30001;
};

// The order a payment made for `oid` as an access object, for the order query of the demo's
// plans group; empty when the payments group has none such.
QJsonObject demoPaymentAccess(DemoService &service, const QString &token, const QString &oid);
// An order query's reply, held for the query delay on a pool thread (at once without one).
QFuture<QHttpServerResponse> answerPaymentQueryLater(DemoService &service,
                                                     QHttpServerResponse response);

} // namespace corvalen::demo

// The coupon check: "/api/v3/coupons/validate" (and its legacy path) for a signed-in user,
// the plan of "pid" and "link" extra devices. The demo's codes:
//   SAVE20    ¥20 off the order (never below 0)
//   FREEPLAN  the whole order off
//   BONUS7    seven more days, the price unchanged
//   BIG100    ¥10 off an order of at least ¥100, else "below minimum order amount"
//   OLDCODE   "inactive coupon"
// Any other code is "invalid coupon". Each request is recorded with its raw body.
#include <algorithm>

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/plans.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::demo;

// Minutes, the unit of a plan's duration: 10080 for the seven days.
constexpr int kCouponBonusMinutes = 7 * 1440;
constexpr qint64 kCouponSaveCents = 2000;
// In yuan, unlike the cents around it, because the refusal reports the minimum in yuan; the
// comparison multiplies it by 100.
constexpr qint64 kCouponBigMinimumYuan = 100;
constexpr qint64 kCouponBigCents = 1000;

// "status" and "reason" are inserted after `extra`, so they win over members of the same name in
// it.
QHttpServerResponse couponRefusal(const QString &reason, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("status"), QStringLiteral("fail"));
    extra.insert(QStringLiteral("reason"), reason);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), extra}});
}

// A "coupons" array in the JSON body wins over the query, even when it is empty. Without one,
// including when the body is not JSON, the query text is split at commas: "SAVE20,BONUS7" gives
// two codes.
QStringList couponCodesOf(const QHttpServerRequest &request)
{
    const QJsonValue list =
        QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("coupons"));
    if (list.isArray()) {
        QStringList codes;
        for (const QJsonValue &code : list.toArray())
            codes.append(code.toString());
        return codes;
    }
    const QString joined =
        QUrlQuery(request.url()).queryItemValue(QStringLiteral("coupons"), QUrl::FullyDecoded);
    return joined.isEmpty() ? QStringList() : joined.split(QLatin1Char(','));
}

// Later inserts win: a query value replaces a body member of the same name, and the request's own
// "path" and "body" replace both.
QJsonObject couponRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    entry.insert(QStringLiteral("body"), QString::fromUtf8(request.body()));
    return entry;
}

QHttpServerResponse answerCouponCheck(DemoAccounts &accounts, const QHttpServerRequest &request)
{
    accounts.addRequest(couponRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    // Asked before accepts(), so a revoked token is answered "invalid user" whatever accepts()
    // would say of it.
    if (accounts.isRevoked(token))
        return couponRefusal(QStringLiteral("invalid user"));
    if (!accounts.accepts(token))
        return couponRefusal(QStringLiteral("invalid token"));
    const std::optional<DemoPlanTerms> plan = demoPlanTerms(requestParameter(request, "pid"));
    // A plan without devices of its own is refused here, which also keeps the divisor of the price
    // below above zero.
    if (!plan || plan->link <= 0)
        return couponRefusal(QStringLiteral("not found pid"));
    // Missing or non-numeric text reads as 0 and a negative number is raised to 0, so the order
    // never costs less than the plan itself.
    const qint64 extra = std::max<qint64>(0, requestParameter(request, "link").toLongLong());
    // The app's own rule: whole cents, rounded once, halves up.
    const qint64 numerator = plan->cents * (plan->link + extra);
    // Adding half the divisor before the integer division rounds halves up. A plan of 5 cents for
    // 2 devices with 1 extra has the numerator 15, and (30 + 2) / 4 gives 8 for the exact 7.5.
    const qint64 order = (2 * numerator + plan->link) / (2 * plan->link);
    const QStringList codes = couponCodesOf(request);
    // The first code alone decides. An empty list gives an empty text, which matches no code below
    // and ends as "invalid coupon".
    const QString code = codes.value(0);

    qint64 discount = 0;
    int bonus = 0;
    if (code == QLatin1String("SAVE20")) {
        // Capped at the order: one of 1500 cents gets 1500 off and costs 0.
        discount = std::min(order, kCouponSaveCents);
    } else if (code == QLatin1String("FREEPLAN")) {
        discount = order;
    } else if (code == QLatin1String("BONUS7")) {
        bonus = kCouponBonusMinutes;
    } else if (code == QLatin1String("BIG100")) {
        // Compared in cents: 9999 is refused and exactly 10000 passes, so the fixed discount below
        // cannot exceed the order.
        if (order < kCouponBigMinimumYuan * 100) {
            const QJsonObject invalid{
                {QStringLiteral("code"), code},
                {QStringLiteral("minimum_order_amount"),
                 QJsonObject{{QStringLiteral("rmb"), kCouponBigMinimumYuan}}}};
            return couponRefusal(QStringLiteral("below minimum order amount"),
                                 {{QStringLiteral("invalid_coupons"), QJsonArray{invalid}}});
        }
        discount = kCouponBigCents;
    } else if (code == QLatin1String("OLDCODE")) {
        return couponRefusal(QStringLiteral("inactive coupon"));
    } else {
        return couponRefusal(QStringLiteral("invalid coupon"));
    }
    // Prices are in cents and times in minutes. Extra devices raise the price but not the time;
    // BONUS7 turns a plan of 43200 minutes into 53280.
    const QJsonObject data{
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("invalid_coupons"), QJsonValue::Null},
        {QStringLiteral("extra_time"), bonus},
        {QStringLiteral("final_time"), plan->minutes + bonus},
        {QStringLiteral("discount_amounts"), QJsonObject{{QStringLiteral("rmb"), discount}}},
        {QStringLiteral("final_prices"), QJsonObject{{QStringLiteral("rmb"), order - discount}}}};
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

} // namespace

CORVALEN_DEMO_ROUTES(coupons)
{
    // Looked up once; both paths share this object and the same handler, so their answers and
    // records do not differ.
    DemoAccounts *accounts = &DemoAccounts::of(service);
    for (const char *path : {"/api/v3/coupons/validate", "/api/v2/coupons/validate"})
        service.http().route(QString::fromLatin1(path),
                             [accounts](const QHttpServerRequest &request) {
                                 return answerCouponCheck(*accounts, request);
                             });
}

// The daily check-in route: "/api/v3/user/checkin" (legacy "?cmd=checkin") takes "token"
// and "skip_checkin". A status request answers the counts and when to ask again; a
// check-in is accepted once a period, refused with "already checkin" and the next opening
// after that, and with "not access" for a user whose plan time is used up. Counts are kept
// per account. Tokens the service did not issue, and revoked ones, are "invalid token".
#include "tools/demo-service/checkin.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using namespace corvalen::demo;

// Answers daily check-in requests from counters kept per account in a DemoCheckins object, which
// lives as a child of the service. A request is logged first, then has to pass the signature and
// token checks before a counter is looked up; from there it ends as a status answer, a refusal or
// an accepted check-in that raises the counters. Both routes use one handler and one state, so a
// check-in made through either shows in the other.
QString checkinServerTime(const QDateTime &utc)
{
    // The service writes its times without a zone; they are UTC.
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Body fields go in first, query values over them and the path last, so a repeated name keeps its
// query value and a parameter called "path" gives way to the real one. A body that is no JSON
// object counts as empty.
QJsonObject checkinRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    for (const auto &[key, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

QJsonObject checkinCountsData(const DemoCheckins::Counts &counts, const QString &status)
{
    return {{QStringLiteral("status"), status},
            {QStringLiteral("current_device_checkin_count"), counts.device},
            {QStringLiteral("current_user_checkin_count"), counts.user},
            {QStringLiteral("total_checkin_limit"), kDemoCheckinLimit}};
}

QHttpServerResponse checkinReply(const QJsonObject &data)
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QHttpServerResponse answerCheckin(DemoAccounts &accounts, DemoCheckins &checkins,
                                  const QHttpServerRequest &request)
{
    accounts.addRequest(checkinRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString token = requestParameter(request, "token");
    if (!accounts.accepts(token))
        return checkinReply({{QStringLiteral("status"), QStringLiteral("fail")},
                             {QStringLiteral("reason"), QStringLiteral("invalid token")}});
    const QString skip = requestParameter(request, "skip_checkin");
    // Just "true" and "1" ask for status; another spelling, such as "TRUE", goes on as a real
    // check-in.
    const bool statusOnly = skip == QLatin1String("true") || skip == QLatin1String("1");
    // A reference into the hash, so the increments below are stored directly. The token check
    // comes first because countsOf creates an entry for a uid it has not seen.
    DemoCheckins::Counts &counts = checkins.countsOf(accounts.uidOf(token));
    const QString next = checkinServerTime(checkins.nextOpening());
    // Status is answered ahead of the plan and period checks, so it is "ok" even where a check-in
    // would be refused.
    if (statusOnly) {
        QJsonObject data = checkinCountsData(counts, QStringLiteral("ok"));
        data.insert(QStringLiteral("status_refetch_time"), next);
        return checkinReply(data);
    }
    if (accounts.userReply(token).value(QStringLiteral("reason")).toString() ==
        QLatin1String("not time")) {
        QJsonObject data = checkinCountsData(counts, QStringLiteral("fail"));
        data.insert(QStringLiteral("reason"), QStringLiteral("not access"));
        return checkinReply(data);
    }
    // A user count of 7 is refused even while doneThisPeriod is false.
    if (counts.doneThisPeriod || counts.user >= kDemoCheckinLimit) {
        QJsonObject data = checkinCountsData(counts, QStringLiteral("fail"));
        data.insert(QStringLiteral("reason"), QStringLiteral("already checkin"));
        data.insert(QStringLiteral("error_key"), QStringLiteral("daily"));
        data.insert(QStringLiteral("next_available_checkin_time"), next);
        return checkinReply(data);
    }
    // Raised before the reply is built, so it carries the new values: a first check-in answers 1
    // and 1, or device 1 and user 2 for kDemoUserUid, whose user count starts at 1.
    ++counts.device;
    ++counts.user;
    counts.doneThisPeriod = true;
    QJsonObject data = checkinCountsData(counts, QStringLiteral("ok"));
    data.insert(QStringLiteral("status_refetch_time"), next);
    return checkinReply(data);
}

} // namespace

namespace corvalen::demo {

// Finds the instance among the service's direct children or creates it there; the service owns it.
DemoCheckins &DemoCheckins::of(DemoService &service)
{
    auto *checkins = service.findChild<DemoCheckins *>(QString(), Qt::FindDirectChildrenOnly);
    if (!checkins)
        checkins = new DemoCheckins(&service);
    return *checkins;
}

DemoCheckins::Counts &DemoCheckins::countsOf(const QString &uid)
{
    auto it = m_counts.find(uid);
    if (it == m_counts.end()) {
        Counts first;
        if (uid == QLatin1String(kDemoUserUid))
            first.user = 1;
        it = m_counts.insert(uid, first);
    }
    return *it;
}

QDateTime DemoCheckins::nextOpening() const
{
    if (m_nextOpening.isValid())
        return m_nextOpening;
    // Taken from the UTC date, whatever the local zone: at 23:30 UTC the next opening is half an
    // hour away.
    const QDate tomorrow = QDateTime::currentDateTimeUtc().date().addDays(1);
    return QDateTime(tomorrow, QTime(0, 0), Qt::UTC);
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(checkin)
{
    DemoAccounts *accounts = &DemoAccounts::of(service);
    DemoCheckins *checkins = &DemoCheckins::of(service);
    service.http().route(QStringLiteral("/api/v3/user/checkin"),
                         [accounts, checkins](const QHttpServerRequest &r) {
                             return answerCheckin(*accounts, *checkins, r);
                         });
    service.addDispatchCommand(QStringLiteral("checkin"),
                               [accounts, checkins](const QHttpServerRequest &r) {
                                   return answerCheckin(*accounts, *checkins, r);
                               });
}

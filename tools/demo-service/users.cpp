// The account routes: the user, token deletion, device registration and the user's
// accesses, over the accounts of DemoCredentials. "--record FILE" appends one JSON line per
// request of any route (path, time, the token sent).
#include "tools/demo-service/users.h"

#include <memory>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QFuture>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QThread>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/payments.h"
#include "tools/demo-service/signature.h"

namespace corvalen::demo {

namespace {

// Converts to UTC before formatting because the text carries no zone: whoever reads "end" or
// "paytime" has to take it as UTC, whatever zone the given time was in.
QString serverTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Takes both spellings, "--record FILE" and "--record=FILE", and the first match wins. A bare
// option that is the last argument has no value and falls through to the empty result, which
// callers treat the same as an option that was not given.
QString optionValue(const QStringList &arguments, const QString &name)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(name + QLatin1Char('=')))
            return arguments[i].mid(name.size() + 1);
    }
    return {};
}

// The parameters of a request as the route saw them.
QJsonObject requestEntry(const QHttpServerRequest &request)
{
    // A body that is missing or is not a JSON object yields an empty entry here, so the request is
    // still logged with its query and path.
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    // Query items go in after the body, so a key sent in both places ends up with the query's
    // value.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    // Inserted last so that a parameter that happens to be called "path" cannot displace the route
    // path, which requestsTo() filters on.
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

// The refusal is told in the body only: the HTTP status stays 200, so a client has to read
// "status" and "reason" to notice it.
QHttpServerResponse refusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                                             {QStringLiteral("reason"), reason}}}});
}

// The token deletion: without "tid" (or with its own id) the token signs itself out and
// stops working; another id removes that device of the account.
QHttpServerResponse tokenDelete(DemoAccounts &accounts, DemoCredentials &credentials,
                                const QHttpServerRequest &request)
{
    const QString token = requestParameter(request, "token");
    const QString device = requestParameter(request, "device");
    // Taken before anything is removed: it supplies the id of the asking token and is also the
    // answer to a self sign-out, which describes the account as it was while the token still
    // worked.
    const QJsonObject before = accounts.userReply(token, true, device);
    const qint64 own =
        before.value(QStringLiteral("token")).toObject().value(QStringLiteral("id")).toInteger();
    const QString tid = requestParameter(request, "tid");
    // With own id 501, no "tid" and "tid=501" both give 501 and take the sign-out branch below,
    // while "tid=502" removes another device. Text that is not a number converts to 0 and is
    // passed on like any other id.
    const qint64 target = tid.isEmpty() ? own : tid.toLongLong();
    // A failed removal returns before the revocation below, so a refused request leaves the asking
    // token working.
    if (!credentials.removeToken(accounts.uidOf(token), target))
        return refusal(QStringLiteral("no such token"));
    // Removing the device entry is not enough for the asking token: accepts() also consults the
    // revoked set, and revoke() is what makes the next request with this token fail.
    if (target == own) {
        accounts.revoke(token);
        return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), before}});
    }
    // The reply is built anew because `before` predates the removal and would still show the old
    // device list.
    return QHttpServerResponse(
        QJsonObject{{QStringLiteral("data"), accounts.userReply(token, true, device)}});
}

// Goes by the address of the connecting peer. isLoopback() covers the IPv4 loopback range and the
// IPv6 address ::1.
bool isControlRequest(const QHttpServerRequest &request)
{
    return request.remoteAddress().isLoopback();
}

// The orders the kDemoUserToken user starts with.
QJsonArray seededAccesses()
{
    // Each access carries its plan's data allowance, as the store lists it (-1: unlimited).
    constexpr qint64 kAccessGiB = 1024LL * 1024 * 1024;
    // Read once per call, so all dates in one list are offsets from the same instant. As the list
    // is rebuilt on each call, the dates move along with the clock: the VIP plan is 30 days from
    // its end however long the service has been running.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // In the paid entries "end" is "paytime" plus "time" (in seconds), so change the three
    // together: the VIP order was paid 60 days ago and runs 7776000 s = 90 days, hence it ends in
    // 30. The "paying" order has no payment number, pay time or end yet. The oids must stay
    // distinct, since the lookups by oid return the first match.
    return {
        QJsonObject{
            {QStringLiteral("app"), QStringLiteral("corvalen")},
            {QStringLiteral("oid"), QLatin1String(kDemoOldOid)},
            {QStringLiteral("pid"), QStringLiteral("101")},
            {QStringLiteral("name"),
             QStringLiteral(
                 R"({"en":"Regular, 30 days","zh_hans":"标准版 30 天","cn":"标准版 30 天"})")},
            {QStringLiteral("type"), QStringLiteral("regular")},
            {QStringLiteral("state"), QStringLiteral("Disable")},
            {QStringLiteral("payno"), QStringLiteral("PAY-10001")},
            {QStringLiteral("paytime"), serverTime(now.addDays(-70))},
            {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":1500})")},
            {QStringLiteral("time"), 2592000},
            {QStringLiteral("end"), serverTime(now.addDays(-40))},
            {QStringLiteral("flow"), 100 * kAccessGiB},
            {QStringLiteral("link"), 2}},
        QJsonObject{
            {QStringLiteral("app"), QStringLiteral("corvalen")},
            {QStringLiteral("oid"), QLatin1String(kDemoPlanOid)},
            {QStringLiteral("pid"), QStringLiteral("202")},
            {QStringLiteral("name"),
             QStringLiteral(R"({"en":"VIP, 90 days","zh_hans":"VIP 90 天","cn":"VIP 90 天"})")},
            {QStringLiteral("type"), QStringLiteral("vip")},
            {QStringLiteral("state"), QStringLiteral("enable")},
            {QStringLiteral("payno"), QStringLiteral("PAY-20001")},
            {QStringLiteral("paytime"), serverTime(now.addDays(-60))},
            {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":9900})")},
            {QStringLiteral("time"), 7776000},
            {QStringLiteral("end"), serverTime(now.addDays(30))},
            {QStringLiteral("flow"), 600 * kAccessGiB},
            {QStringLiteral("link"), 3}},
        QJsonObject{
            {QStringLiteral("app"), QStringLiteral("corvalen")},
            {QStringLiteral("oid"), QLatin1String(kDemoUpgradeOid)},
            {QStringLiteral("pid"), QStringLiteral("203")},
            {QStringLiteral("name"), QStringLiteral(R"({"en":"VIP, 1 year","cn":"VIP 1 年"})")},
            {QStringLiteral("type"), QStringLiteral("vip")},
            {QStringLiteral("state"), QStringLiteral("paying")},
            {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":29900})")},
            {QStringLiteral("time"), 31536000},
            {QStringLiteral("flow"), -1},
            {QStringLiteral("link"), 5}},
        QJsonObject{
            {QStringLiteral("app"), QStringLiteral("corvalen")},
            {QStringLiteral("oid"), QLatin1String(kDemoSecondOid)},
            {QStringLiteral("pid"), QStringLiteral("101")},
            {QStringLiteral("name"),
             QStringLiteral(
                 R"({"en":"Regular, 30 days","zh_hans":"标准版 30 天","cn":"标准版 30 天"})")},
            {QStringLiteral("type"), QStringLiteral("regular")},
            {QStringLiteral("state"), QStringLiteral("enable")},
            {QStringLiteral("payno"), QStringLiteral("PAY-20003")},
            {QStringLiteral("paytime"), serverTime(now.addDays(-10))},
            {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":1990})")},
            {QStringLiteral("time"), 2592000},
            {QStringLiteral("end"), serverTime(now.addDays(20))},
            {QStringLiteral("flow"), 100 * kAccessGiB},
            {QStringLiteral("link"), 1}},
    };
}

void recordTo(const QString &file, const QHttpServerRequest &request)
{
    // Opened and closed for each request, so a line is in the file once this function returns. If
    // the file can't be opened, the line is dropped and the request is answered as usual.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QJsonObject line{
        {QStringLiteral("path"), request.url().path()},
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("token"), requestParameter(request, "token")}};
    // The compact form contains no line breaks, which keeps the file at one JSON object per line.
    out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

QJsonObject userReplyData(const QString &token)
{
    // A fresh set of accounts instead of a running service's, so plans ended or switched and
    // tokens issued in a service do not show in the result.
    DemoCredentials seeded;
    return seeded.userReply(token, false);
}

// Being a child of the service is what lets of() find this object again, and it ties its lifetime
// to the service.
DemoAccounts::DemoAccounts(DemoService &service)
    : QObject(&service)
    , m_service(service)
    , m_credentials(DemoCredentials::of(service))
{}

bool DemoAccounts::accepts(const QString &token) const
{
    // All three conditions are needed: revoke() only notes the token in m_revoked and leaves the
    // account alone, so the account lookup by itself would not tell that a token was revoked.
    return !token.isEmpty() && !isRevoked(token) && m_credentials.accountByToken(token);
}

QString DemoAccounts::uidOf(const QString &token) const
{
    const DemoAccount *account = m_credentials.accountByToken(token);
    return account ? account->uid : QString();
}

// The flag sits on the account, not on the token, so it holds for every token that leads to the
// same account. An unknown token changes nothing.
void DemoAccounts::endPlan(const QString &token)
{
    if (DemoAccount *account = m_credentials.accountByToken(token))
        account->planEnded = true;
}

bool DemoAccounts::planEnded(const QString &token) const
{
    const DemoAccount *account = m_credentials.accountByToken(token);
    return account && account->planEnded;
}

void DemoAccounts::setPlanInUse(const QString &token, const QString &oid, const QString &type)
{
    if (DemoAccount *account = m_credentials.accountByToken(token)) {
        account->switchedOid = oid;
        account->switchedType = type;
    }
}

// Gives either an empty list or exactly two strings, the oid and then the type. Check for empty
// before indexing. Setting an empty oid through setPlanInUse() brings back the empty list, even if
// a type was given.
QStringList DemoAccounts::planInUse(const QString &token) const
{
    const DemoAccount *account = m_credentials.accountByToken(token);
    if (!account || account->switchedOid.isEmpty())
        return {};
    return {account->switchedOid, account->switchedType};
}

QString DemoAccounts::renewIfAsked(const QString &token)
{
    // remove() both tests and consumes the request, so one call to renewAtNextUserRequest() yields
    // at most one new token, and it is used up even if no account is found below.
    if (!m_renewing.remove(token))
        return token;
    DemoAccount *account = m_credentials.accountByToken(token);
    if (!account)
        return token;
    // Copies the list entry of the old token so that the new one is issued for the same device. If
    // no entry matches, an empty object is passed on.
    QJsonObject device;
    for (const QJsonValue &entry : std::as_const(account->devices))
        if (entry.toObject().value(QStringLiteral("token")).toString() == token)
            device = entry.toObject();
    const QString renewed = m_credentials.issueToken(account->uid, device);
    // Keyed by the new token because that is the one retireRenewed() will be given. After A is
    // renewed to B the map holds B -> A: further requests with A find nothing to retire and keep
    // working, and the first user request with B retires A.
    m_replaced.insert(renewed, token);
    return renewed;
}

void DemoAccounts::retireRenewed(const QString &token)
{
    // take() empties the entry, so the retirement runs once. A token that replaced nothing gives
    // an empty string and ends here.
    const QString replaced = m_replaced.take(token);
    if (replaced.isEmpty())
        return;
    if (DemoAccount *account = m_credentials.accountByToken(replaced)) {
        for (const QJsonValue &entry : std::as_const(account->devices))
            if (entry.toObject().value(QStringLiteral("token")).toString() == replaced) {
                m_credentials.removeToken(account->uid,
                                          entry.toObject().value(QStringLiteral("id")).toInteger());
                // The loop has to stop right after the removal: removeToken() works on the same
                // account whose device list is being walked here.
                break;
            }
    }
    // Outside the lookup on purpose of effect: the old token is refused from now on even when its
    // account or device entry was not found.
    revoke(replaced);
}

QJsonObject DemoAccounts::userReply(const QString &token, bool devices, const QString &askingDevice)
{
    return m_credentials.userReply(token, devices, askingDevice);
}

// Goes through uidOf(), which does not look at revocation, so a route has to ask accepts() first.
// The list is computed on each call, and changing the result changes no stored state.
QJsonArray DemoAccounts::accessesOf(const QString &token) const
{
    const QString uid = uidOf(token);
    if (uid.isEmpty())
        return {};
    QJsonArray accesses = uid == QLatin1String(kDemoUserUid) ? seededAccesses() : QJsonArray();
    // Holds the oids of the starting orders only. A paid order with one of these oids is left out
    // and the starting entry stands, so no starting order is listed twice.
    QSet<QString> listed;
    for (const QJsonValue &own : std::as_const(accesses))
        listed.insert(own.toObject().value(QStringLiteral("oid")).toString());
    for (const QJsonValue &paid : DemoPayments::of(m_service).paidAccesses(uid))
        if (!listed.contains(paid.toObject().value(QStringLiteral("oid")).toString()))
            accesses.append(paid);
    return accesses;
}

// Only the kDemoUserUid account has starting orders, so other tokens get an empty object. Unlike
// accessOf(), it never consults DemoPayments.
QJsonObject DemoAccounts::startingAccessOf(const QString &token, const QString &oid) const
{
    if (uidOf(token) != QLatin1String(kDemoUserUid))
        return {};
    for (const QJsonValue &value : seededAccesses())
        if (value.toObject().value(QStringLiteral("oid")).toString() == oid)
            return value.toObject();
    return {};
}

QJsonObject DemoAccounts::accessOf(const QString &token, const QString &oid) const
{
    for (const QJsonValue &value : accessesOf(token))
        if (value.toObject().value(QStringLiteral("oid")).toString() == oid)
            return value.toObject();
    return {};
}

void DemoAccounts::release()
{
    // Cleared before the held replies go out, so that requests arriving from now on are answered
    // at once.
    m_heldPath.clear();
    // Moves the list out before running it: the member is already empty while the callbacks run,
    // so one that called keepHeld() would not alter the list being walked.
    const auto held = std::exchange(m_held, {});
    for (const auto &send : held)
        send();
}

QFuture<QHttpServerResponse> DemoAccounts::heldOrNow(const QHttpServerRequest &request,
                                                     QHttpServerResponse response)
{
    // A reply with nothing to wait for goes out in the request's own turn: a pending one
    // costs a pool thread and outlives the request it answers.
    if (m_heldPath.isEmpty() || request.url().path() != m_heldPath)
        return QtFuture::makeReadyFuture(std::move(response));
    // The response can be moved but not copied. Behind a shared pointer, the lambda that carries
    // it to the pool stays copyable.
    auto kept = std::make_shared<QHttpServerResponse>(std::move(response));
    // Starts with no permits, so the pool thread blocks until the callback adds one. Both sides
    // share ownership: after a timeout the callback in m_held still points to a live semaphore,
    // and a release that comes before the thread starts waiting is not lost.
    auto gate = std::make_shared<QSemaphore>(0);
    keepHeld([gate]() { gate->release(); });
    return QtConcurrent::run([kept, gate]() {
        // The result is ignored because both outcomes send the reply: released, or 10000 ms gone
        // by. The wait counts from when the task gets a pool thread, so with the pool full it
        // begins later. A reply that timed out still counts in heldCount() until release().
        gate->tryAcquire(1, 10000);
        return std::move(*kept);
    });
}

DemoAccounts &DemoAccounts::of(DemoService &service)
{
    // Created on the first call and found on later ones. The search is limited to the service's
    // direct children, which is where the constructor places it.
    auto *accounts = service.findChild<DemoAccounts *>(QString(), Qt::FindDirectChildrenOnly);
    if (!accounts)
        accounts = new DemoAccounts(service);
    return *accounts;
}

// Returns copies in order of arrival. Refused requests are included, because the account routes
// log a request before they check it.
QList<QJsonObject> DemoAccounts::requestsTo(const QString &path) const
{
    QList<QJsonObject> seen;
    for (const QJsonObject &request : m_requests)
        if (request.value(QStringLiteral("path")).toString() == path)
            seen.append(request);
    return seen;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(users)
{
    using namespace corvalen::demo;
    DemoAccounts *accounts = &DemoAccounts::of(service);
    const QString delay = optionValue(service.arguments(), QStringLiteral("--user-delay-ms"));
    // Text that is not a number converts to 0, which the user route treats as no delay.
    if (!delay.isEmpty())
        accounts->setUserReplyDelay(std::chrono::milliseconds(delay.toLongLong()));
    const QString record = optionValue(service.arguments(), QStringLiteral("--record"));
    if (!record.isEmpty()) {
        // Hooked in after the response is made, which is how requests to the routes of other
        // groups get recorded too. The file name is captured by value because the handler outlives
        // this function, and the response is passed on unchanged.
        service.http().afterRequest(
            [record](QHttpServerResponse &&response, const QHttpServerRequest &request) {
                recordTo(record, request);
                return std::move(response);
            });
    }

    DemoCredentials *credentials = &DemoCredentials::of(service);
    const auto userGet = [accounts](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        // Held in place: a delayed reply holds the whole service (run it in its own process
        // to hold only this request). The test control's hold keeps the service answering.
        if (accounts->userReplyDelay().count() > 0)
            QThread::msleep(static_cast<unsigned long>(accounts->userReplyDelay().count()));
        // The reply is computed now, and only its sending may wait in heldOrNow(). A renewal or
        // retirement therefore takes effect when the request arrives, not when the held reply is
        // released.
        QHttpServerResponse response = [&]() {
            // Signature first, then token: a request refused by either check returns before the
            // renewal steps, so it neither uses up a pending renewal nor retires a token.
            if (auto rejected = rejectUnsigned(request))
                return std::move(*rejected);
            const QString sent = requestParameter(request, "token");
            if (!accounts->accepts(sent))
                return refusal(QStringLiteral("invalid token"));
            // Has to be given the token that was sent, not the renewed one: retiring on the
            // renewed token would cut off the sent one before the app has received its
            // replacement.
            accounts->retireRenewed(sent);
            const QString token = accounts->renewIfAsked(sent);
            const bool devices = requestParameter(request, "devices") == QLatin1String("true");
            return QHttpServerResponse(QJsonObject{
                {QStringLiteral("data"),
                 accounts->userReply(token, devices, requestParameter(request, "device"))}});
        }();
        return accounts->heldOrNow(request, std::move(response));
    };
    service.http().route(QStringLiteral("/api/v3/user/get"), userGet);

    service.http().route(QStringLiteral("/api/v3/user/token/delete"),
                         [accounts, credentials](const QHttpServerRequest &request) {
                             accounts->addRequest(requestEntry(request));
                             QHttpServerResponse response = [&]() {
                                 if (auto rejected = rejectUnsigned(request))
                                     return std::move(*rejected);
                                 // Needed before tokenDelete(), which finds the account through
                                 // uidOf() and so would not notice a revoked token. A second
                                 // sign-out with the same token is refused here.
                                 if (!accounts->accepts(requestParameter(request, "token")))
                                     return refusal(QStringLiteral("invalid token"));
                                 return tokenDelete(*accounts, *credentials, request);
                             }();
                             return accounts->heldOrNow(request, std::move(response));
                         });

    // Control routes check the peer address in place of a signature, and do not call addRequest(),
    // so they stay out of requestsTo(). The answer is "ok" even for a token that belongs to no
    // account.
    service.http().route(
        QStringLiteral("/demo/control/end-plan"), [accounts](const QHttpServerRequest &request) {
            if (!isControlRequest(request))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
            accounts->endPlan(requestParameter(request, "token"));
            return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
        });
    service.http().route(
        QStringLiteral("/demo/control/renew-token"), [accounts](const QHttpServerRequest &request) {
            if (!isControlRequest(request))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
            // Only marks the token. The new one is issued in the next accepted user request that
            // sends it, and the mark waits until then.
            accounts->renewAtNextUserRequest(requestParameter(request, "token"));
            return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
        });
    service.http().route(
        QStringLiteral("/demo/control/hold"), [accounts](const QHttpServerRequest &request) {
            if (!isControlRequest(request))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
            // Works only for routes that answer through heldOrNow(); in this group those are the
            // user and token deletion routes. A second hold replaces the path, while replies
            // already waiting stay until release or their timeout.
            accounts->hold(requestParameter(request, "path"));
            return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
        });
    service.http().route(
        QStringLiteral("/demo/control/release"), [accounts](const QHttpServerRequest &request) {
            if (!isControlRequest(request))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
            accounts->release();
            return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
        });

    service.http().route(
        QStringLiteral("/api/v3/device/register"), [accounts](const QHttpServerRequest &request) {
            accounts->addRequest(requestEntry(request));
            // No token is asked for, only a signature, so a device can register before anyone has
            // signed in. Apart from the request log nothing is stored.
            if (auto rejected = rejectUnsigned(request))
                return std::move(*rejected);
            if (requestParameter(request, "uuid").isEmpty())
                return refusal(QStringLiteral("missing uuid"));
            // A first open is "new", a later version or build "update"; a repeated open sends none.
            const QString type = requestParameter(request, "type");
            // An empty type passes, as a repeated open sends none; any other text than the two
            // known ones is refused.
            if (!type.isEmpty() && type != QLatin1String("new") && type != QLatin1String("update"))
                return refusal(QStringLiteral("invalid type"));
            return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
        });

    service.http().route(
        QStringLiteral("/api/v3/user/access/get"), [accounts](const QHttpServerRequest &request) {
            accounts->addRequest(requestEntry(request));
            if (auto rejected = rejectUnsigned(request))
                return std::move(*rejected);
            const QString token = requestParameter(request, "token");
            // accessesOf() would still answer for a revoked token, so this check is what turns a
            // signed-out device away.
            if (!accounts->accepts(token))
                return refusal(QStringLiteral("invalid token"));
            return QHttpServerResponse(QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                             {QStringLiteral("accesses"), accounts->accessesOf(token)}}}});
        });
}

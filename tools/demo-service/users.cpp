// The account routes: the user, token deletion, device registration and the user's
// accesses, over the demo's two accounts. "--record FILE" appends one JSON line per request
// of any route (path, time, the token sent).
#include "tools/demo-service/users.h"

#include <memory>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFuture>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <QUrlQuery>

#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

namespace corvalen::demo {

namespace {

QString serverTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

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
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

QHttpServerResponse refusal(const QString &reason)
{
    return QHttpServerResponse(QJsonObject{
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), reason}}}});
}

QJsonObject demoDeviceToken(int id, const QString &device, const QString &name, const QString &model,
                            const QString &platform, const QString &osVersion, const QString &lastUsed)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("device"), device},
            {QStringLiteral("device_name"), name},
            {QStringLiteral("device_model"), model},
            {QStringLiteral("platform"), platform},
            {QStringLiteral("device_os_version"), osVersion},
            {QStringLiteral("last_used"), lastUsed}};
}

QJsonArray initialDeviceTokens()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {
        demoDeviceToken(kDemoOwnTokenId, QStringLiteral("5f0c3a9e1b7d4c2a8e6f1d3b9a7c5e21"), QStringLiteral("Demo laptop"),
                        QStringLiteral("MacBookPro18,3"), QStringLiteral("macos"), QStringLiteral("14.5"),
                        serverTime(now)),
        demoDeviceToken(kDemoPhoneTokenId, QStringLiteral("a41d8cd98f00b204e9800998ecf8427e"),
                        QStringLiteral("Demo phone"), QStringLiteral("iPhone15,2"), QStringLiteral("ios"),
                        QStringLiteral("17.4"), serverTime(now.addDays(-3))),
        demoDeviceToken(kDemoTabletTokenId, QStringLiteral("0c2e7d9b6a5f4e3d2c1b0a9f8e7d6c5b"),
                        QStringLiteral("Old tablet"), QStringLiteral("iPad7,5"), QStringLiteral("ios"),
                        QStringLiteral("12.5"), QStringLiteral("1999-12-31 10:00:00")),
    };
}

// One account of the demo: what its user reply says.
struct DemoUser {
    const char *token;
    const char *uid;
    const char *oid;
    const char *name;
    const char *type;
    const char *roles;
    const char *reason; // nullptr: status "ok"
    int endDays;
    bool unlimited;
};

const DemoUser kDemoUsers[] = {
    {kDemoUserToken, kDemoUserUid, kDemoPlanOid, kDemoUserName, "vip", "Tester", nullptr, 30, false},
    {kDemoExpiredToken, kDemoExpiredUid, "ord-10002", "lapsed", "regular", "", "not time", -2, true},
    {kDemoNoFlowToken, "10003", "ord-10003", "drained", "regular", "", "not flow", 12, false},
    {kDemoAdminToken, kDemoAdminUid, "ord-10004", "admin", "vip", "Admin, Tester", nullptr, 365, true},
};

const DemoUser *demoUserOf(const QString &token)
{
    for (const DemoUser &user : kDemoUsers)
        if (token == QLatin1String(user.token))
            return &user;
    return nullptr;
}

// The "data" of the user reply for a known token; empty for an unknown one.
QJsonObject userData(DemoAccounts *accounts, const QString &token, bool devices, const QString &askingDevice = {})
{
    const DemoUser *known = demoUserOf(token);
    if (!known)
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject data;
    const bool ended = accounts && accounts->planEnded(token);
    const char *reason = ended ? "not time" : known->reason;
    data.insert(QStringLiteral("status"), reason ? QStringLiteral("fail") : QStringLiteral("ok"));
    if (reason)
        data.insert(QStringLiteral("reason"), QLatin1String(reason));
    const QString name = QLatin1String(known->name);
    const bool drained = known->reason && QLatin1String(known->reason) == QLatin1String("not flow");
    const double allFlow = drained ? 0.0 : 53687091200.0;
    const QStringList switched = accounts ? accounts->planInUse(token) : QStringList();
    const QString oid = switched.size() == 2 ? switched[0] : QString::fromLatin1(known->oid);
    const QString type = switched.size() == 2 ? switched[1] : QString::fromLatin1(known->type);
    QJsonObject user{{QStringLiteral("app"), QStringLiteral("corvalen")},
                     {QStringLiteral("uid"), QLatin1String(known->uid)},
                     {QStringLiteral("oid"), oid},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("email"), QString(name + QStringLiteral("@corvalen.example"))},
                     {QStringLiteral("phone"), QJsonValue::Null},
                     {QStringLiteral("access"), QJsonObject{{QStringLiteral("type"), type}}},
                     {QStringLiteral("roles"), QLatin1String(known->roles)},
                     {QStringLiteral("score"), 1250},
                     {QStringLiteral("endtime"), serverTime(ended ? now.addSecs(-60) : now.addDays(known->endDays))},
                     {QStringLiteral("flow_infinite"), known->unlimited},
                     {QStringLiteral("allflow"), allFlow},
                     {QStringLiteral("initime"), QStringLiteral("2025-06-01 09:00:00")}};
    data.insert(QStringLiteral("timestamp"), now.toSecsSinceEpoch());
    // The administrator's replies leave the token text out, as the service may.
    const QString tokenText = token == QLatin1String(kDemoAdminToken) ? QString() : token;
    data.insert(QStringLiteral("token"),
                QJsonObject{{QStringLiteral("id"), kDemoOwnTokenId}, {QStringLiteral("token"), tokenText}});
    data.insert(QStringLiteral("user"), user);
    if (devices && accounts)
        data.insert(QStringLiteral("tokens"), accounts->deviceTokens(QLatin1String(known->uid), askingDevice));
    return data;
}

// The token deletion of a password account's token: without "tid" (or with its own id)
// the token signs itself out.
QHttpServerResponse issuedTokenDelete(DemoCredentials &credentials, DemoAccount &account,
                                      const QHttpServerRequest &request)
{
    const QString token = requestParameter(request, "token");
    const QString device = requestParameter(request, "device");
    const QJsonObject before = credentials.userReply(token, true, device);
    const qint64 own = before.value(QStringLiteral("token")).toObject().value(QStringLiteral("id")).toInteger();
    const QString tid = requestParameter(request, "tid");
    const qint64 target = tid.isEmpty() ? own : tid.toLongLong();
    if (!credentials.removeToken(account.uid, target))
        return refusal(QStringLiteral("no such token"));
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), target == own ? before : credentials.userReply(token, true, device)}});
}

bool isControlRequest(const QHttpServerRequest &request)
{
    return request.remoteAddress().isLoopback();
}

} // namespace

QJsonArray accessesOf(const QString &token)
{
    if (token != QLatin1String(kDemoUserToken))
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QLatin1String(kDemoOldOid)},
                    {QStringLiteral("pid"), QStringLiteral("101")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"Regular, 30 days","zh_hans":"标准版 30 天","cn":"标准版 30 天"})")},
                    {QStringLiteral("type"), QStringLiteral("regular")},
                    {QStringLiteral("state"), QStringLiteral("Disable")},
                    {QStringLiteral("payno"), QStringLiteral("PAY-10001")},
                    {QStringLiteral("paytime"), serverTime(now.addDays(-70))},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":1500})")},
                    {QStringLiteral("time"), 2592000},
                    {QStringLiteral("end"), serverTime(now.addDays(-40))},
                    {QStringLiteral("flow"), 0},
                    {QStringLiteral("link"), 2}},
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QLatin1String(kDemoPlanOid)},
                    {QStringLiteral("pid"), QStringLiteral("202")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"VIP, 90 days","zh_hans":"VIP 90 天","cn":"VIP 90 天"})")},
                    {QStringLiteral("type"), QStringLiteral("vip")},
                    {QStringLiteral("state"), QStringLiteral("enable")},
                    {QStringLiteral("payno"), QStringLiteral("PAY-20001")},
                    {QStringLiteral("paytime"), serverTime(now.addDays(-60))},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":9900})")},
                    {QStringLiteral("time"), 7776000},
                    {QStringLiteral("end"), serverTime(now.addDays(30))},
                    {QStringLiteral("flow"), 0},
                    {QStringLiteral("link"), 3}},
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QLatin1String(kDemoUpgradeOid)},
                    {QStringLiteral("pid"), QStringLiteral("203")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"VIP, 1 year","cn":"VIP 1 年"})")},
                    {QStringLiteral("type"), QStringLiteral("vip")},
                    {QStringLiteral("state"), QStringLiteral("paying")},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":29900})")},
                    {QStringLiteral("time"), 31536000},
                    {QStringLiteral("link"), 5}},
        QJsonObject{{QStringLiteral("app"), QStringLiteral("corvalen")},
                    {QStringLiteral("oid"), QLatin1String(kDemoSecondOid)},
                    {QStringLiteral("pid"), QStringLiteral("101")},
                    {QStringLiteral("name"), QStringLiteral(R"({"en":"Regular, 30 days","zh_hans":"标准版 30 天","cn":"标准版 30 天"})")},
                    {QStringLiteral("type"), QStringLiteral("regular")},
                    {QStringLiteral("state"), QStringLiteral("enable")},
                    {QStringLiteral("payno"), QStringLiteral("PAY-20003")},
                    {QStringLiteral("paytime"), serverTime(now.addDays(-10))},
                    {QStringLiteral("payamount"), QStringLiteral(R"({"rmb":1990})")},
                    {QStringLiteral("time"), 2592000},
                    {QStringLiteral("end"), serverTime(now.addDays(20))},
                    {QStringLiteral("flow"), 0},
                    {QStringLiteral("link"), 1}},
    };
}

namespace {

void recordTo(const QString &file, const QHttpServerRequest &request)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QJsonObject line{{QStringLiteral("path"), request.url().path()},
                           {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("token"), requestParameter(request, "token")}};
    out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

QJsonObject userReplyData(const QString &token)
{
    return userData(nullptr, token, false);
}

QJsonObject DemoAccounts::userReply(const QString &token, bool devices, const QString &askingDevice)
{
    return userData(this, token, devices, askingDevice);
}

QJsonArray DemoAccounts::deviceTokens(const QString &uid, const QString &askingDevice)
{
    auto it = m_tokens.find(uid);
    if (it == m_tokens.end())
        it = m_tokens.insert(uid, initialDeviceTokens());
    QJsonArray tokens = *it;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        QJsonObject token = tokens[i].toObject();
        if (token.value(QStringLiteral("id")).toInteger() == kDemoOwnTokenId && !askingDevice.isEmpty()) {
            token.insert(QStringLiteral("device"), askingDevice);
            tokens[i] = token;
        }
    }
    return tokens;
}

bool DemoAccounts::removeDeviceToken(const QString &uid, qint64 tokenId)
{
    deviceTokens(uid, {});
    QJsonArray &tokens = m_tokens[uid];
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].toObject().value(QStringLiteral("id")).toInteger() == tokenId) {
            tokens.removeAt(i);
            return true;
        }
    }
    return false;
}

void DemoAccounts::release()
{
    m_heldPath.clear();
    const auto held = std::exchange(m_held, {});
    for (const auto &send : held)
        send();
}

QFuture<QHttpServerResponse> DemoAccounts::heldOrNow(const QHttpServerRequest &request, QHttpServerResponse response)
{
    // A reply with nothing to wait for goes out in the request's own turn: a pending one
    // costs a pool thread and outlives the request it answers.
    if (m_heldPath.isEmpty() || request.url().path() != m_heldPath)
        return QtFuture::makeReadyFuture(std::move(response));
    auto kept = std::make_shared<QHttpServerResponse>(std::move(response));
    auto gate = std::make_shared<QSemaphore>(0);
    keepHeld([gate]() { gate->release(); });
    return QtConcurrent::run([kept, gate]() {
        gate->tryAcquire(1, 10000);
        return std::move(*kept);
    });
}

DemoAccounts &DemoAccounts::of(DemoService &service)
{
    auto *accounts = service.findChild<DemoAccounts *>(QString(), Qt::FindDirectChildrenOnly);
    if (!accounts)
        accounts = new DemoAccounts(&service);
    return *accounts;
}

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
    if (!delay.isEmpty())
        accounts->setUserReplyDelay(std::chrono::milliseconds(delay.toLongLong()));
    const QString record = optionValue(service.arguments(), QStringLiteral("--record"));
    if (!record.isEmpty()) {
        service.http().afterRequest([record](QHttpServerResponse &&response, const QHttpServerRequest &request) {
            recordTo(record, request);
            return std::move(response);
        });
    }

    DemoCredentials *credentials = &DemoCredentials::of(service);
    const auto userGet = [accounts, credentials](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        // Held in place: a delayed reply holds the whole service (run it in its own process
        // to hold only this request). The test control's hold keeps the service answering.
        if (accounts->userReplyDelay().count() > 0)
            QThread::msleep(static_cast<unsigned long>(accounts->userReplyDelay().count()));
        QHttpServerResponse response = [&]() {
            if (auto rejected = rejectUnsigned(request))
                return std::move(*rejected);
            const QString token = requestParameter(request, "token");
            const bool devices = requestParameter(request, "devices") == QLatin1String("true");
            QJsonObject data = accounts->isRevoked(token)
                ? QJsonObject()
                : userData(accounts, token, devices, requestParameter(request, "device"));
            if (data.isEmpty() && !accounts->isRevoked(token))
                data = credentials->userReply(token, devices, requestParameter(request, "device"));
            if (data.isEmpty())
                return refusal(QStringLiteral("invalid token"));
            return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
        }();
        return accounts->heldOrNow(request, std::move(response));
    };
    service.http().route(QStringLiteral("/api/v3/user/get"), userGet);

    service.http().route(QStringLiteral("/api/v3/user/token/delete"), [accounts, credentials](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        QHttpServerResponse response = [&]() {
            if (auto rejected = rejectUnsigned(request))
                return std::move(*rejected);
            const QString token = requestParameter(request, "token");
            const DemoUser *user = demoUserOf(token);
            if (!user && !accounts->isRevoked(token))
                if (DemoAccount *signedIn = credentials->accountByToken(token))
                    return issuedTokenDelete(*credentials, *signedIn, request);
            if (!user || accounts->isRevoked(token))
                return refusal(QStringLiteral("invalid token"));
            const QString tid = requestParameter(request, "tid");
            // Without "tid", or with this device's own token id, the device signs itself out.
            if (tid.isEmpty() || tid.toLongLong() == kDemoOwnTokenId)
                accounts->revoke(token);
            if (!tid.isEmpty() && !accounts->removeDeviceToken(QLatin1String(user->uid), tid.toLongLong()))
                return refusal(QStringLiteral("no such token"));
            return QHttpServerResponse(QJsonObject{
                {QStringLiteral("data"), userData(accounts, token, true, requestParameter(request, "device"))}});
        }();
        return accounts->heldOrNow(request, std::move(response));
    });

    service.http().route(QStringLiteral("/demo/control/end-plan"), [accounts](const QHttpServerRequest &request) {
        if (!isControlRequest(request))
            return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
        accounts->endPlan(requestParameter(request, "token"));
        return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    service.http().route(QStringLiteral("/demo/control/hold"), [accounts](const QHttpServerRequest &request) {
        if (!isControlRequest(request))
            return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
        accounts->hold(requestParameter(request, "path"));
        return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    service.http().route(QStringLiteral("/demo/control/release"), [accounts](const QHttpServerRequest &request) {
        if (!isControlRequest(request))
            return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
        accounts->release();
        return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    service.http().route(QStringLiteral("/api/v3/device/register"), [accounts](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        if (requestParameter(request, "uuid").isEmpty())
            return refusal(QStringLiteral("missing uuid"));
        // A first open is "new", a later version or build "update"; a repeated open sends none.
        const QString type = requestParameter(request, "type");
        if (!type.isEmpty() && type != QLatin1String("new") && type != QLatin1String("update"))
            return refusal(QStringLiteral("invalid type"));
        return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    service.http().route(QStringLiteral("/api/v3/user/access/get"), [accounts, credentials](const QHttpServerRequest &request) {
        accounts->addRequest(requestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        const QString token = requestParameter(request, "token");
        if ((!demoUserOf(token) && !credentials->accountByToken(token)) || accounts->isRevoked(token))
            return refusal(QStringLiteral("invalid token"));
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("data"),
             QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("accesses"), accessesOf(token)}}}});
    });
}

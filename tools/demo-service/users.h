#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QFuture>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace corvalen::demo {

class DemoService;

// The demo's accounts whose tokens were issued before the service started (their names and
// passwords are in credentials.h). The user with kDemoUserToken is signed in with a VIP
// plan whose order is kDemoPlanOid (its "enable" access); kDemoOldOid is an ended,
// "disable" one. The user with kDemoExpiredToken has used up the plan's time ("not time").
inline constexpr char kDemoUserToken[] = "demo-token-10001";
inline constexpr char kDemoUserUid[] = "10001";
inline constexpr char kDemoUserName[] = "vip_tester";
inline constexpr char kDemoPlanOid[] = "ord-20001";
inline constexpr char kDemoOldOid[] = "ord-10001";
inline constexpr char kDemoExpiredToken[] = "demo-token-10002";
inline constexpr char kDemoExpiredUid[] = "10002";
// The user with kDemoNoFlowToken has used up the plan's data ("not flow"); the one with
// kDemoAdminToken is an administrator, whose replies carry an empty token text.
inline constexpr char kDemoNoFlowToken[] = "demo-token-10003";
inline constexpr char kDemoNoFlowUid[] = "10003";
inline constexpr char kDemoAdminToken[] = "demo-token-10004";
inline constexpr char kDemoAdminUid[] = "10004";
// Every user's device list: this device's token (the device that asks), a phone and a
// tablet last used in 1999.
inline constexpr int kDemoOwnTokenId = 501;
inline constexpr int kDemoPhoneTokenId = 502;
inline constexpr int kDemoTabletTokenId = 503;

// The "data" of the user reply for a token issued before the service started (no device
// list), as a new service answers it; empty for any other token.
QJsonObject userReplyData(const QString &token);

// A second enabled order of the kDemoUserToken user (a regular plan with one device), the
// one to switch to; kDemoUpgradeOid is the paying upgrade order of kDemoPlanOid.
inline constexpr char kDemoSecondOid[] = "ord-20003";
inline constexpr char kDemoUpgradeOid[] = "ord-20002";

class DemoCredentials;

// The account routes' state of one DemoService and the one token lookup of every route:
// which tokens are revoked, the replies held back, and every account request seen; the
// accounts themselves are DemoCredentials'. Command line: "--user-delay-ms=N" holds each
// "/api/v3/user/get" reply N ms (and the whole service with it). The test control,
// answered only to 127.0.0.1: "/demo/control/end-plan" {"token"} ends that user's plan
// time; "/demo/control/renew-token" {"token"} renews that token at its next user request;
// "/demo/control/hold" {"path"} keeps the replies of that path (made when asked) until
// "/demo/control/release". Main thread only.
class DemoAccounts final : public QObject {
    Q_OBJECT
public:
    Q_DISABLE_COPY_MOVE(DemoAccounts)

    // The state of `service` (its route group creates it).
    static DemoAccounts &of(DemoService &service);

    // True for a token the service issued (before it started, at a sign-in or sign-up, or
    // to the guest) that was not revoked since: what every route that takes a token asks.
    bool accepts(const QString &token) const;
    // The uid of the account `token` was issued to (revoked or not); empty for none.
    QString uidOf(const QString &token) const;

    // The token stops working: the user request then answers the "invalid token" refusal.
    void revoke(const QString &token) { m_revoked.insert(token); }
    // A token handed out again (the guest's) works again.
    void reinstate(const QString &token) { m_revoked.remove(token); }
    // The next user request with `token` hands out a new token of the same device in its
    // reply. `token` stops working once the new one comes in a user request: until then the
    // requests the app already makes with it (its start-up asks for the accesses with the
    // token it started with) are answered.
    void renewAtNextUserRequest(const QString &token) { m_renewing.insert(token); }
    // The renewal of `token`, when one was asked: the new token; else `token` itself.
    QString renewIfAsked(const QString &token);
    // A user request came with `token`: the token it renewed, if any, stops working.
    void retireRenewed(const QString &token);
    bool isRevoked(const QString &token) const { return m_revoked.contains(token); }
    void setUserReplyDelay(std::chrono::milliseconds delay) { m_userDelay = delay; }
    std::chrono::milliseconds userReplyDelay() const { return m_userDelay; }

    // The plan time of the token's user ends: the user request then answers "not time".
    void endPlan(const QString &token);
    bool planEnded(const QString &token) const;

    // The order (and its plan type) the user's replies name as the plan in use, after a
    // plan switch; empty: the account's own.
    void setPlanInUse(const QString &token, const QString &oid, const QString &type);
    QStringList planInUse(const QString &token) const;
    // The "data" of the user reply for `token` with this state (revoked or not); empty for
    // a token the service never issued.
    QJsonObject userReply(const QString &token, bool devices = false,
                          const QString &askingDevice = {});
    // The accesses of the token's user, as the accesses reply lists them: the orders the
    // account starts with, then those paid in the demo ("/demo/pay/<oid>").
    QJsonArray accessesOf(const QString &token) const;
    // The access `oid` of the token's user; empty when it has none such.
    QJsonObject accessOf(const QString &token, const QString &oid) const;
    // The same among the orders the account starts with only.
    QJsonObject startingAccessOf(const QString &token, const QString &oid) const;

    // Replies to `path` wait, each made when its request came, until release().
    void hold(const QString &path) { m_heldPath = path; }
    const QString &heldPath() const { return m_heldPath; }
    void keepHeld(std::function<void()> send) { m_held.append(std::move(send)); }
    qsizetype heldCount() const { return m_held.size(); }
    void release();
    // `response` now, or, while `request`'s path is held, once released (10 s at most; a
    // pool thread waits so that the service keeps answering everything else).
    QFuture<QHttpServerResponse> heldOrNow(const QHttpServerRequest &request,
                                           QHttpServerResponse response);

    // One entry per account request: "path" and the request's parameters.
    const QList<QJsonObject> &requests() const { return m_requests; }
    QList<QJsonObject> requestsTo(const QString &path) const;
    void addRequest(QJsonObject request) { m_requests.append(std::move(request)); }

private:
    explicit DemoAccounts(DemoService &service);

    DemoService &m_service;
    DemoCredentials &m_credentials;
    QSet<QString> m_revoked;
    QSet<QString> m_renewing;
    // Renewed token -> the token it replaced, not yet retired.
    QHash<QString, QString> m_replaced;
    QString m_heldPath;
    QList<std::function<void()>> m_held;
    std::chrono::milliseconds m_userDelay{0};
    QList<QJsonObject> m_requests;
};

} // namespace corvalen::demo

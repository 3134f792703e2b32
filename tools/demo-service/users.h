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

// The demo's accounts. The user with kDemoUserToken is signed in with a VIP plan whose
// order is kDemoPlanOid (its "enable" access); kDemoOldOid is an ended, "disable" one.
// The user with kDemoExpiredToken has used up the plan's time ("not time").
inline constexpr char kDemoUserToken[] = "demo-token-10001";
inline constexpr char kDemoUserUid[] = "10001";
inline constexpr char kDemoUserName[] = "demo";
inline constexpr char kDemoPlanOid[] = "ord-20001";
inline constexpr char kDemoOldOid[] = "ord-10001";
inline constexpr char kDemoExpiredToken[] = "demo-token-10002";
inline constexpr char kDemoExpiredUid[] = "10002";
// The user with kDemoNoFlowToken has used up the plan's data ("not flow"); the one with
// kDemoAdminToken is an administrator, whose replies carry an empty token text.
inline constexpr char kDemoNoFlowToken[] = "demo-token-10003";
inline constexpr char kDemoAdminToken[] = "demo-token-10004";
inline constexpr char kDemoAdminUid[] = "10004";
// Every user's device list: this device's token (the device that asks), a phone and a
// tablet last used in 1999.
inline constexpr int kDemoOwnTokenId = 501;
inline constexpr int kDemoPhoneTokenId = 502;
inline constexpr int kDemoTabletTokenId = 503;

// The "data" of the user reply for `token` (no device list); empty for an unknown token.
QJsonObject userReplyData(const QString &token);

// A second enabled order of the kDemoUserToken user (a regular plan with one device), the
// one to switch to; kDemoUpgradeOid is the paying upgrade order of kDemoPlanOid.
inline constexpr char kDemoSecondOid[] = "ord-20003";
inline constexpr char kDemoUpgradeOid[] = "ord-20002";
// The accesses of `token`, as the accesses reply lists them.
QJsonArray accessesOf(const QString &token);

// The account routes' state of one DemoService: which tokens are revoked, which plans were
// ended, each user's device tokens, the replies held back, and every account request seen.
// Command line: "--user-delay-ms=N" holds each "/api/v3/user/get" reply N ms (and the whole
// service with it). The test control, answered only to 127.0.0.1: "/demo/control/end-plan"
// {"token"} ends that user's plan time; "/demo/control/hold" {"path"} keeps the replies of
// that path (made when asked) until "/demo/control/release". Main thread only.
class DemoAccounts final : public QObject {
    Q_OBJECT
public:
    explicit DemoAccounts(QObject *parent = nullptr) : QObject(parent) {}
    Q_DISABLE_COPY_MOVE(DemoAccounts)

    // The state of `service` (its route group creates it).
    static DemoAccounts &of(DemoService &service);

    // The token stops working: the user request then answers the "invalid token" refusal.
    void revoke(const QString &token) { m_revoked.insert(token); }
    bool isRevoked(const QString &token) const { return m_revoked.contains(token); }
    void setUserReplyDelay(std::chrono::milliseconds delay) { m_userDelay = delay; }
    std::chrono::milliseconds userReplyDelay() const { return m_userDelay; }

    // The user's plan time ends: the user request then answers "not time".
    void endPlan(const QString &token) { m_endedPlans.insert(token); }
    bool planEnded(const QString &token) const { return m_endedPlans.contains(token); }

    // The order (and its plan type) the user's replies name as the plan in use, after a
    // plan switch; empty: the account's own.
    void setPlanInUse(const QString &token, const QString &oid, const QString &type) { m_planInUse[token] = {oid, type}; }
    QStringList planInUse(const QString &token) const { return m_planInUse.value(token); }
    // The "data" of the user reply for `token` with this state; empty for an unknown token.
    QJsonObject userReply(const QString &token, bool devices = false, const QString &askingDevice = {});

    // The device tokens of `uid`; `askingDevice` becomes the device of this device's token.
    QJsonArray deviceTokens(const QString &uid, const QString &askingDevice);
    // Removes the token `tokenId` from the list of `uid`; false when it had none such.
    bool removeDeviceToken(const QString &uid, qint64 tokenId);

    // Replies to `path` wait, each made when its request came, until release().
    void hold(const QString &path) { m_heldPath = path; }
    const QString &heldPath() const { return m_heldPath; }
    void keepHeld(std::function<void()> send) { m_held.append(std::move(send)); }
    qsizetype heldCount() const { return m_held.size(); }
    void release();
    // `response` now, or, while `request`'s path is held, once released (10 s at most; a
    // pool thread waits so that the service keeps answering everything else).
    QFuture<QHttpServerResponse> heldOrNow(const QHttpServerRequest &request, QHttpServerResponse response);

    // One entry per account request: "path" and the request's parameters.
    const QList<QJsonObject> &requests() const { return m_requests; }
    QList<QJsonObject> requestsTo(const QString &path) const;
    void addRequest(QJsonObject request) { m_requests.append(std::move(request)); }

private:
    QSet<QString> m_revoked;
    QSet<QString> m_endedPlans;
    QHash<QString, QStringList> m_planInUse;
    QHash<QString, QJsonArray> m_tokens;
    QString m_heldPath;
    QList<std::function<void()>> m_held;
    std::chrono::milliseconds m_userDelay{0};
    QList<QJsonObject> m_requests;
};

} // namespace corvalen::demo

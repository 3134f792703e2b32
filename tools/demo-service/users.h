#pragma once

#include <chrono>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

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

// The "data" of the user reply for `token` (no device list); empty for an unknown token.
QJsonObject userReplyData(const QString &token);

// The account routes' state of one DemoService: which tokens are revoked, how long the user
// request is held, and every account request seen. Command line: "--user-delay-ms=N" holds
// each "/api/v3/user/get" reply N ms. Main thread only.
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

    // One entry per account request: "path" and the request's parameters.
    const QList<QJsonObject> &requests() const { return m_requests; }
    QList<QJsonObject> requestsTo(const QString &path) const;
    void addRequest(QJsonObject request) { m_requests.append(std::move(request)); }

private:
    QSet<QString> m_revoked;
    std::chrono::milliseconds m_userDelay{0};
    QList<QJsonObject> m_requests;
};

} // namespace corvalen::demo

#pragma once

#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace corvalen::demo {

class DemoService;

// What the user reply says of an account's plan.
struct DemoPlanProfile {
    QString oid; // the order in use; empty: "ord-<uid>"
    QString type = QStringLiteral("vip");
    QString roles;
    QString reason;        // empty: status "ok"; else status "fail" with this reason
    int endDays = 30;      // the plan ends this many days from now
    bool unlimited = true; // "flow_infinite"
    double allFlow = 53687091200.0;
    int score = 100;
    QString since = QStringLiteral("2026-01-05 08:00:00"); // "initime"
    bool tokenTextHidden = false; // the replies leave the token text out, as the service may
                                  // for staff
};

// What an account is made of.
struct DemoAccountSpec {
    QString name; // the username; may be empty for an e-mail or phone account
    QString email;
    QString phone; // as the service keeps it: country code and digits, "8613800138000"
    QString password;
    bool active = true;
    int maxDevices = 3;
    DemoPlanProfile plan = {};
};

// One account and its signed-in devices (device token maps: "id", "token", "device",
// "device_name", "device_model", "platform", "device_os_version", "last_used"), with what
// the demo changed of its plan.
struct DemoAccount {
    QString uid;
    DemoAccountSpec spec;
    QJsonArray devices;
    bool planEnded = false;
    QString switchedOid; // after a plan switch: the order in use and its type
    QString switchedType;
};

struct DemoIssued {
    QString uid;
    QString token;
};

// Every account of the demo, per service: one list that the sign-in, the user routes and
// every route that takes a token look up. Seeded with the four accounts whose tokens were
// issued before the service started (kDemoUserToken and its siblings in users.h, each with
// a username and password too), the password accounts alice_b (alice@example.com), carol_m
// (at her limit of two devices, both other devices), the phone account 8613800138000, an
// inactive account and the username-only samuel (names and passwords below, all within the
// app's input rules: 6 to 32 characters), and, once asked for, the guest. Main thread only.
class DemoCredentials final : public QObject {
    Q_OBJECT
public:
    explicit DemoCredentials(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(DemoCredentials)

    static DemoCredentials &of(DemoService &service);

    // A new account with one token issued to a device of its own ("demo-device").
    DemoIssued addAccount(DemoAccountSpec spec);
    // The account `name` names as the request `type` says: "email" by e-mail, "phone" by
    // phone, "username" by username; any other type tries all three.
    DemoAccount *findAccount(const QString &name, const QString &type);
    DemoAccount *accountByUid(const QString &uid);
    // The account a token of this service was issued to: by this run of the service, or,
    // for a token it seals at a sign-in, by an earlier one (the token then joins the
    // account's devices).
    DemoAccount *accountByToken(const QString &token);
    // A new device token for `uid` (device fields from `device`, when given); empty for an
    // unknown uid.
    QString issueToken(const QString &uid, const QJsonObject &device = {});
    // Removes the device token with id `tokenId`; false when the account has none such.
    bool removeToken(const QString &uid, qint64 tokenId);
    void setPassword(const QString &uid, const QString &password);
    // The guest's account and its one token, made on the first call.
    DemoIssued guest();
    // Every account, in the order they were made.
    const QList<DemoAccount> &accounts() const { return m_accounts; }

    // The "data" of the user reply for a token of any account; empty for any other.
    QJsonObject userReply(const QString &token, bool devices, const QString &askingDevice = {});
    // The device list as the device-limit and user replies show it (no token texts).
    QJsonArray publicDevices(const DemoAccount &account, const QString &askingDevice = {}) const;

    // What "/api/v3/users/contact/get" answers: the names set here, else the usernames of
    // the accounts that signed in from `device`.
    void setRecoveryUsernames(std::optional<QStringList> names) { m_recovery = std::move(names); }
    QStringList recoveryUsernames(const QString &device) const;
    // While set, "/api/v3/users/contact/get" refuses with this reason.
    void setContactRefusal(std::optional<QString> reason) { m_contactRefusal = std::move(reason); }
    const std::optional<QString> &contactRefusal() const { return m_contactRefusal; }

private:
    DemoAccount &addSeeded(const QString &uid, DemoAccountSpec spec);

    QList<DemoAccount> m_accounts;
    std::optional<QStringList> m_recovery;
    std::optional<QString> m_contactRefusal;
    int m_nextUid = 40001;
    int m_nextTokenId = 601;
};

inline constexpr char kDemoAliceName[] = "alice_b";
inline constexpr char kDemoAliceEmail[] = "alice@example.com";
inline constexpr char kDemoAlicePassword[] = "alice-pass-1";
inline constexpr char kDemoCarolName[] = "carol_m";
inline constexpr char kDemoCarolPassword[] = "carol-pass-1";
inline constexpr char kDemoPhonePassword[] = "phone-pass-1";
inline constexpr char kDemoInactivePassword[] = "dormant-pass-1";
inline constexpr char kDemoSamName[] = "samuel";
inline constexpr char kDemoSamPassword[] = "sam-pass-1";
inline constexpr char kDemoPhoneAccount[] = "8613800138000";
inline constexpr char kDemoInactiveName[] = "dormant";
// The accounts of the tokens issued before the service started (users.h) sign in too.
inline constexpr char kDemoUserPassword[] = "tester-pass-1";
inline constexpr char kDemoExpiredName[] = "lapsed";
inline constexpr char kDemoExpiredPassword[] = "lapsed-pass-1";
inline constexpr char kDemoNoFlowName[] = "drained";
inline constexpr char kDemoNoFlowPassword[] = "drained-pass-1";
inline constexpr char kDemoAdminName[] = "site_admin";
inline constexpr char kDemoAdminPassword[] = "admin-pass-1";
// The guest trial's one account.
inline constexpr char kDemoGuestToken[] = "demo-guest-token-30001";
inline constexpr char kDemoGuestUid[] = "30001";

} // namespace corvalen::demo

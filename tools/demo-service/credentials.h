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

// What an account is made of.
struct DemoAccountSpec {
    QString name;  // the username; may be empty for an e-mail or phone account
    QString email;
    QString phone; // as the service keeps it: country code and digits, "8613800138000"
    QString password;
    bool active = true;
    int maxDevices = 3;
};

// One account with password and its signed-in devices (device token maps: "id", "token",
// "device", "device_name", "device_model", "platform", "device_os_version", "last_used").
struct DemoAccount {
    QString uid;
    DemoAccountSpec spec;
    QJsonArray devices;
};

struct DemoIssued {
    QString uid;
    QString token;
};

// The demo's accounts that sign in with a password, per service. Seeded: alice
// (alice@example.com), carol (at her limit of two devices, both other devices), the
// phone account 8613800138000, an inactive account and the username-only sam; see
// kDemo*Password below. Tokens issued here are answered by the user routes like the
// built-in users'. Main thread only.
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
    // The account a token of this service was issued to.
    DemoAccount *accountByToken(const QString &token);
    // A new device token for `uid` (device fields from `device`, when given); empty for an
    // unknown uid.
    QString issueToken(const QString &uid, const QJsonObject &device = {});
    // Removes the device token with id `tokenId`; false when the account has none such.
    bool removeToken(const QString &uid, qint64 tokenId);
    void setPassword(const QString &uid, const QString &password);

    // The "data" of the user reply for an issued token; empty for any other.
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
    QList<DemoAccount> m_accounts;
    std::optional<QStringList> m_recovery;
    std::optional<QString> m_contactRefusal;
    int m_nextUid = 40001;
    int m_nextTokenId = 601;
};

inline constexpr char kDemoAlicePassword[] = "alice-pass-1";
inline constexpr char kDemoCarolPassword[] = "carol-pass-1";
inline constexpr char kDemoPhonePassword[] = "phone-pass-1";
inline constexpr char kDemoInactivePassword[] = "dormant-pass-1";
inline constexpr char kDemoSamPassword[] = "sam-pass-1";
inline constexpr char kDemoPhoneAccount[] = "8613800138000";
inline constexpr char kDemoInactiveName[] = "dormant";

} // namespace corvalen::demo

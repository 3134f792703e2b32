#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace corvalen::demo {

class DemoService;

// More codes than this for one name within kDemoCodeWindow are refused with "over limit".
inline constexpr int kDemoCodeLimit = 5;
inline constexpr std::chrono::minutes kDemoCodeWindow{10};

// The verification codes of one DemoService: "/api/v3/send_verification/signup" and
// ".../password_reset" (legacy "/light/email/verifywithapp/v2" and
// "/light/email/verifywithappchange/v2") issue a six-digit code per request for the name
// sent; a username's code comes back as a Base64 PNG picture of its digits
// ("base64_verification_image"), the others are only "delivered" here. Signing up needs
// a name no account has; a password reset an active account of that name.
// "/api/v3/username/suggestion" offers names no account has. The test control, answered
// only to 127.0.0.1: GET "/demo/control/codes" gives {"<name>": "<last code>"}. Main
// thread only.
class DemoCodes final : public QObject {
    Q_OBJECT
public:
    explicit DemoCodes(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoCodes)

    // The state of `service` (its route group creates it).
    static DemoCodes &of(DemoService &service);

    // A new code for `name` (the name as the request sent it).
    QString issue(const QString &name);
    // The last code issued for `name`; empty when none was.
    QString lastCode(const QString &name) const;
    // True once for each code issued for `name`; a later code does not void earlier ones.
    bool take(const QString &name, const QString &code);
    // Every name with its last code.
    QJsonObject lastCodes() const;

    // The next code request for `name` (any name when empty; the suggestion route's path
    // for the next suggestions) is refused with `reason` (an empty one: no reason given).
    void refuseNext(const QString &name, const QString &reason) { m_refusals.insert(name, reason); }
    // The refusal set for `name`, consumed.
    std::optional<QString> takeRefusal(const QString &name);
    // Codes issued for `name` within kDemoCodeWindow of `now`.
    int recentCount(const QString &name, const QDateTime &now) const;

    // The names the suggestion route offers (filtered against the accounts); a reply
    // with none leaves "username_suggestions" out.
    void setSuggestions(QStringList names) { m_suggestions = std::move(names); }
    const QStringList &suggestions() const { return m_suggestions; }

    // One entry per code or suggestion request: "path" and the request's parameters.
    const QList<QJsonObject> &requests() const { return m_requests; }
    void addRequest(QJsonObject request) { m_requests.append(std::move(request)); }

    // The code's generator; random six digits unless replaced.
    void setGenerator(std::function<QString()> generator) { m_generator = std::move(generator); }

private:
    struct Issued {
        QString code;
        QDateTime at;
        bool taken = false;
    };
    QHash<QString, QList<Issued>> m_issued;
    QStringList m_order;
    QHash<QString, QString> m_refusals;
    QStringList m_suggestions{QStringLiteral("swift_otter"), QStringLiteral("quiet_falcon"),
                              QStringLiteral("amber_lynx")};
    QList<QJsonObject> m_requests;
    std::function<QString()> m_generator;
};

// A PNG picture of `digits` (0-9 only; other characters are left blank), black on white.
QByteArray demoCodePicture(const QString &digits);

} // namespace corvalen::demo

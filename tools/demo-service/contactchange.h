#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace corvalen::demo {

class DemoService;

// More code sends than this for one contact within kDemoContactCodeWindow are refused
// with "over limit".
inline constexpr int kDemoContactCodeLimit = 3;
inline constexpr std::chrono::minutes kDemoContactCodeWindow{1};

// Contact and password changes of one DemoService, for the password accounts of
// DemoCredentials (the token names the account): "/api/v3/users/contact/verify/send"
// issues a code to the new contact (readable through "/demo/control/codes"),
// ".../verify/confirm" takes it and makes the contact the account's e-mail or phone (so
// the next user reply shows it), "/api/v3/users/password/reset" replaces the password.
// Refusals: "invalid token", "invalid password" (the account's password differs),
// "over limit", "already exsited" (another account has that contact, or the new password
// is the current one), "invalid code". Main thread only.
class DemoContactChanges final : public QObject {
    Q_OBJECT
public:
    explicit DemoContactChanges(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoContactChanges)

    static DemoContactChanges &of(DemoService &service);

    struct Request {
        QString path;
        QByteArray body; // as sent, member order kept
    };
    const QList<Request> &requests() const { return m_requests; }
    void addRequest(Request request) { m_requests.append(std::move(request)); }

    // The next request to any of the three routes is refused with `reason` (empty: a
    // refusal without a reason).
    void refuseNext(QString reason) { m_refusal = std::move(reason); }
    std::optional<QString> takeRefusal() { return std::exchange(m_refusal, std::nullopt); }

    // Records a send for `contact` at `now`; false when the limit was already reached.
    bool admitSend(const QString &contact, const QDateTime &now);

private:
    QList<Request> m_requests;
    std::optional<QString> m_refusal;
    QHash<QString, QList<QDateTime>> m_sends;
};

} // namespace corvalen::demo

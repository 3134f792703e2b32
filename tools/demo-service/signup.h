#pragma once

#include <utility>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace corvalen::demo {

class DemoService;

// Sign-up and password set of one DemoService: "/api/v3/user/signup" (legacy
// "/light/dispatch/v2?cmd=signup_verify") creates the account the name and "type" give,
// "/api/v3/user/change" (legacy "cmd=change") gives an existing account a new password;
// both check the code the code routes issued for that name. Refusals: "already exsited",
// "not active user", "not found source" (an invitation code that names no account),
// "invalid code", "not found <type>". Main thread only.
class DemoSignUps final : public QObject {
    Q_OBJECT
public:
    explicit DemoSignUps(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoSignUps)

    static DemoSignUps &of(DemoService &service);

    struct Request {
        QString path;
        QByteArray body; // as sent, member order kept
    };
    const QList<Request> &requests() const { return m_requests; }
    void addRequest(Request request) { m_requests.append(std::move(request)); }

    // The next sign-up or password set is refused with `reason` (empty: without a reason).
    void refuseNext(QString reason)
    {
        m_refusal = std::move(reason);
        m_refuse = true;
    }
    bool takeRefusal(QString &reason)
    {
        if (!m_refuse)
            return false;
        m_refuse = false;
        reason = m_refusal;
        return true;
    }

    // The next sign-up is accepted without creating the account (its sign-in then fails).
    void acceptNextWithoutAccount() { m_acceptOnly = true; }
    bool takeAcceptOnly() { return std::exchange(m_acceptOnly, false); }

private:
    QList<Request> m_requests;
    bool m_acceptOnly = false;
    QString m_refusal;
    bool m_refuse = false;
};

} // namespace corvalen::demo

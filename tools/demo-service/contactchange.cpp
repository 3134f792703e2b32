// Contact and password changes over the demo's password accounts, checked against the
// codes issued here.
#include "tools/demo-service/contactchange.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>

#include "tools/demo-service/codes.h"
#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace corvalen::demo {

namespace {

// An empty reason leaves the "reason" member out rather than sending an empty text, so a client
// can tell a refusal without a reason from one that names it.
QHttpServerResponse contactChangeRefusal(const QString &reason)
{
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("fail")}};
    if (!reason.isEmpty())
        data.insert(QStringLiteral("reason"), reason);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QHttpServerResponse contactChangeAccepted()
{
    return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
}

// The checks all three routes share; the account when they pass.
std::optional<QHttpServerResponse>
contactChangeRefused(DemoService &service, const QHttpServerRequest &request, DemoAccount *&account)
{
    DemoContactChanges &changes = DemoContactChanges::of(service);
    // Recorded before any check, so unsigned and refused requests appear in requests() as well.
    changes.addRequest({request.url().path(), request.body()});
    DemoAccounts::of(service).addRequest(
        {{QStringLiteral("path"), request.url().path()},
         {QStringLiteral("type"), requestParameter(request, "type")}});
    // The signature comes before takeRefusal(), so an unsigned request does not use up a refusal
    // set with refuseNext(); it stays for the next signed one.
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    if (std::optional<QString> reason = changes.takeRefusal())
        return contactChangeRefusal(*reason);
    const QString token = requestParameter(request, "token");
    // A token must pass DemoAccounts before DemoCredentials looks it up. The lookup can itself add
    // a device or the guest account, so a token turned away here leaves the account list
    // untouched.
    account = DemoAccounts::of(service).accepts(token)
                  ? DemoCredentials::of(service).accountByToken(token)
                  : nullptr;
    if (!account)
        return contactChangeRefusal(QStringLiteral("invalid token"));
    if (requestParameter(request, "password") != account->spec.password)
        return contactChangeRefusal(QStringLiteral("invalid password"));
    // Callers may use `account` once this returns nullopt; by then it is non-null and points into
    // the list DemoCredentials keeps.
    return std::nullopt;
}

// The asking account's own contact does not count as taken. Because findAccount compares e-mails
// without regard to case, another account's address is found in any spelling.
bool contactChangeTaken(DemoService &service, const DemoAccount &account, const QString &contact,
                        const QString &type)
{
    const DemoAccount *holder = DemoCredentials::of(service).findAccount(contact, type);
    return holder && holder->uid != account.uid;
}

QHttpServerResponse contactChangeSend(DemoService &service, const QHttpServerRequest &request)
{
    DemoAccount *account = nullptr;
    if (auto refused = contactChangeRefused(service, request, account))
        return std::move(*refused);
    const QString type = requestParameter(request, "type");
    const QString contact = requestParameter(request, "contact");
    // Checked before the lookup because findAccount searches e-mail, phone and name alike for a
    // type it does not know.
    if (type != QLatin1String("email") && type != QLatin1String("phone"))
        return contactChangeRefusal(QStringLiteral("invalid type"));
    if (contactChangeTaken(service, *account, contact, type))
        return contactChangeRefusal(QStringLiteral("already exsited"));
    // admitSend records the send as it admits it, so it stays the last check: a request refused
    // above does not count towards the limit.
    if (!DemoContactChanges::of(service).admitSend(contact, QDateTime::currentDateTimeUtc()))
        return contactChangeRefusal(QStringLiteral("over limit"));
    DemoCodes::of(service).issue(contact);
    return contactChangeAccepted();
}

QHttpServerResponse contactChangeConfirm(DemoService &service, const QHttpServerRequest &request)
{
    DemoAccount *account = nullptr;
    if (auto refused = contactChangeRefused(service, request, account))
        return std::move(*refused);
    const QString type = requestParameter(request, "type");
    const QString contact = requestParameter(request, "contact");
    // Asked again although the send asked it too, since another account may have taken the contact
    // in between. A refusal here comes before the code is handed to take().
    if (contactChangeTaken(service, *account, contact, type))
        return contactChangeRefusal(QStringLiteral("already exsited"));
    if (!DemoCodes::of(service).take(contact, requestParameter(request, "code")))
        return contactChangeRefusal(QStringLiteral("invalid code"));
    // `account` points at the stored account, so this assignment is the whole change; nothing has
    // to be written back.
    if (type == QLatin1String("phone"))
        account->spec.phone = contact;
    else
        account->spec.email = contact;
    return contactChangeAccepted();
}

QHttpServerResponse contactChangePassword(DemoService &service, const QHttpServerRequest &request)
{
    DemoAccount *account = nullptr;
    if (auto refused = contactChangeRefused(service, request, account))
        return std::move(*refused);
    const QString next = requestParameter(request, "new_password");
    // The shared check has just matched "password" with the current one, so this refuses a new
    // password equal to the old.
    if (next == account->spec.password)
        return contactChangeRefusal(QStringLiteral("already exsited"));
    DemoCredentials::of(service).setPassword(account->uid, next);
    return contactChangeAccepted();
}

} // namespace

// Created on first use as a child of the service, so each service has its own records and they are
// destroyed with it.
DemoContactChanges &DemoContactChanges::of(DemoService &service)
{
    auto *changes = service.findChild<DemoContactChanges *>(QString(), Qt::FindDirectChildrenOnly);
    if (!changes)
        changes = new DemoContactChanges(&service);
    return *changes;
}

// A sliding window for each contact text. With sends at 0, 20 and 40 seconds, one at 50 is
// refused; at 60 the first has aged out (its time equals `since`), two remain and the send is
// admitted. A refused send is not recorded, so repeated tries do not lengthen the wait.
bool DemoContactChanges::admitSend(const QString &contact, const QDateTime &now)
{
    QList<QDateTime> &sends = m_sends[contact];
    const QDateTime since = now.addSecs(-std::chrono::seconds(kDemoContactCodeWindow).count());
    sends.removeIf([&since](const QDateTime &at) { return at <= since; });
    if (sends.size() >= kDemoContactCodeLimit)
        return false;
    sends.append(now);
    return true;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(contactchange)
{
    using namespace corvalen::demo;
    // The handlers run after this function has returned, so they hold a pointer to the service,
    // which has to outlive them.
    DemoService *demo = &service;
    service.http().route(
        QStringLiteral("/api/v3/users/contact/verify/send"),
        [demo](const QHttpServerRequest &request) { return contactChangeSend(*demo, request); });
    service.http().route(
        QStringLiteral("/api/v3/users/contact/verify/confirm"),
        [demo](const QHttpServerRequest &request) { return contactChangeConfirm(*demo, request); });
    service.http().route(QStringLiteral("/api/v3/users/password/reset"),
                         [demo](const QHttpServerRequest &request) {
                             return contactChangePassword(*demo, request);
                         });
}

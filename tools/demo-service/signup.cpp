// Sign-up and password set over the demo's password accounts, checked against the codes
// the code routes issued.
#include "tools/demo-service/signup.h"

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

// Creates demo accounts and changes their passwords, with the modern routes and the legacy
// commands sharing one answer function per task. Both functions record the request, check its
// signature, give way to a refusal set through DemoSignUps, then test the account and last the
// code, and touch the credentials when all of that has passed. An empty reason is left out of the
// reply instead of being sent as an empty string.
QHttpServerResponse signUpRefusal(const QString &reason)
{
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("fail")}};
    if (!reason.isEmpty())
        data.insert(QStringLiteral("reason"), reason);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QHttpServerResponse signUpAccepted()
{
    return DemoService::ok({{QStringLiteral("status"), QStringLiteral("ok")}});
}

// Two records are made: DemoSignUps keeps the raw body, so its bytes and member order can be
// examined, while the accounts' log gets the path and three parameters, without the password. A
// parameter the request lacks is logged as an empty string.
void signUpRecord(DemoService &service, const QHttpServerRequest &request)
{
    DemoSignUps::of(service).addRequest({request.url().path(), request.body()});
    QJsonObject entry;
    entry.insert(QStringLiteral("path"), request.url().path());
    for (const char *key : {"name", "type", "code"})
        entry.insert(QLatin1String(key), requestParameter(request, key));
    DemoAccounts::of(service).addRequest(entry);
}

QHttpServerResponse signUpAnswer(DemoService &service, const QHttpServerRequest &request)
{
    // Recording first means that requests refused below, even for their signature, are still in
    // both logs.
    signUpRecord(service, request);
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    QString reason;
    // takeRefusal() clears the switch, so one refusal answers one request. Being behind the
    // signature check, it is not used up by a badly signed request, and the code is not touched.
    if (DemoSignUps::of(service).takeRefusal(reason))
        return signUpRefusal(reason);
    DemoCredentials &credentials = DemoCredentials::of(service);
    const QString name = requestParameter(request, "name");
    const QString type = requestParameter(request, "type");
    if (const DemoAccount *existing = credentials.findAccount(name, type))
        return signUpRefusal(existing->spec.active ? QStringLiteral("already exsited")
                                                   : QStringLiteral("not active user"));
    const QString invitation = requestParameter(request, "invitation_code");
    // An invitation may be an account's name, looked up with an empty type, or its uid. Leaving it
    // out is fine; one that matches neither stops the sign-up.
    if (!invitation.isEmpty() && !credentials.findAccount(invitation, QString()) &&
        !credentials.accountByUid(invitation))
        return signUpRefusal(QStringLiteral("not found source"));
    // The code comes after the other checks, so a sign-up refused for its name or invitation
    // returns before take() is called.
    if (!DemoCodes::of(service).take(name, requestParameter(request, "code")))
        return signUpRefusal(QStringLiteral("invalid code"));
    // Reached once the code has been accepted, so a sign-up refused earlier leaves the switch set
    // for the next one.
    if (DemoSignUps::of(service).takeAcceptOnly())
        return signUpAccepted();
    DemoAccountSpec spec;
    // The type decides which field holds the name: "email" fills email, "phone" fills phone, and
    // anything else, an empty type included, makes it a username. Fields not set here keep the
    // defaults of DemoAccountSpec.
    if (type == QLatin1String("email"))
        spec.email = name;
    else if (type == QLatin1String("phone"))
        spec.phone = name;
    else
        spec.name = name;
    spec.password = requestParameter(request, "password");
    credentials.addAccount(spec);
    return signUpAccepted();
}

// Runs the same opening steps as signUpAnswer(), but the account must exist. The old password is
// not asked for; the code issued for the name stands in for it.
QHttpServerResponse passwordChangeAnswer(DemoService &service, const QHttpServerRequest &request)
{
    signUpRecord(service, request);
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    QString reason;
    if (DemoSignUps::of(service).takeRefusal(reason))
        return signUpRefusal(reason);
    const QString name = requestParameter(request, "name");
    const QString type = requestParameter(request, "type");
    DemoAccount *account = DemoCredentials::of(service).findAccount(name, type);
    // The type is appended as sent: "phone" gives "not found phone", an empty one plain "not
    // found".
    if (!account)
        return signUpRefusal(type.isEmpty() ? QStringLiteral("not found")
                                            : QStringLiteral("not found ") + type);
    if (!account->spec.active)
        return signUpRefusal(QStringLiteral("not active user"));
    if (!DemoCodes::of(service).take(name, requestParameter(request, "code")))
        return signUpRefusal(QStringLiteral("invalid code"));
    DemoCredentials::of(service).setPassword(account->uid, requestParameter(request, "password"));
    return signUpAccepted();
}

} // namespace

// The first call creates the object as a child of the service, which then owns and deletes it;
// later calls find that child. The search stays among direct children, so an object nested deeper
// is not picked up.
DemoSignUps &DemoSignUps::of(DemoService &service)
{
    auto *signUps = service.findChild<DemoSignUps *>(QString(), Qt::FindDirectChildrenOnly);
    if (!signUps)
        signUps = new DemoSignUps(&service);
    return *signUps;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(signup)
{
    using namespace corvalen::demo;
    // The handlers keep this pointer and look up the state objects on each request, so the service
    // must outlive its routes.
    DemoService *demo = &service;
    service.http().route(
        QStringLiteral("/api/v3/user/signup"),
        [demo](const QHttpServerRequest &request) { return signUpAnswer(*demo, request); });
    service.http().route(
        QStringLiteral("/api/v3/user/change"),
        [demo](const QHttpServerRequest &request) { return passwordChangeAnswer(*demo, request); });
    service.addDispatchCommand(
        QStringLiteral("signup_verify"),
        [demo](const QHttpServerRequest &request) { return signUpAnswer(*demo, request); });
    service.addDispatchCommand(QStringLiteral("change"), [demo](const QHttpServerRequest &request) {
        return passwordChangeAnswer(*demo, request);
    });
}

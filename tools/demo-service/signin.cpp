// Signing in with a password: the device-limit check ("/api/v3/user/check-device-limit",
// legacy "cmd=catuser"), the sign-in ("/api/v3/user/signin", legacy "cmd=signin") and the
// usernames known for a device ("/api/v3/users/contact/get"), over DemoCredentials. Every
// request is kept with the accounts' requests.
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/users.h"

namespace {

using corvalen::demo::DemoAccount;
using corvalen::demo::DemoAccounts;
using corvalen::demo::DemoCredentials;
using corvalen::demo::requestParameter;

// Answers the password sign-in routes in one pattern: the request is logged, its signature
// checked, and the result wrapped under "data". The limit check and the sign-in both go through
// signinCheckAccount(), so they refuse a bad name or password in the same words. A full account
// gets its device list from the limit check, and the sign-in can drop one of those tokens by "tid"
// before it counts the devices and issues a new one. In the log entry a query value replaces a
// body member of the same name, and the path replaces both.
QJsonObject signinRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

// Refusals leave through here too, with HTTP status 200; a client has to read "status" inside
// "data" to tell them from success.
QHttpServerResponse signinReply(QJsonObject data)
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QJsonObject signinRefusal(const QString &reason)
{
    return {{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), reason}};
}

// The account the request names with its password, or the refusal that says why not.
DemoAccount *signinCheckAccount(DemoCredentials &credentials, const QHttpServerRequest &request,
                                QJsonObject &refusal)
{
    const QString type = requestParameter(request, "type");
    DemoAccount *account = credentials.findAccount(requestParameter(request, "name"), type);
    if (!account) {
        // The type is repeated in the reason for the three known kinds alone: "email" gives "not
        // found email", while an empty or unknown type gives plain "not found".
        const bool known = type == QLatin1String("email") || type == QLatin1String("phone") ||
                           type == QLatin1String("username");
        refusal = signinRefusal(known ? QStringLiteral("not found ") + type
                                      : QStringLiteral("not found"));
        return nullptr;
    }
    // The password is compared before the active state, so an inactive account with a wrong
    // password is answered "invalid user or password", and "not active user" implies the password
    // matched.
    if (account->spec.password != requestParameter(request, "password")) {
        refusal = signinRefusal(QStringLiteral("invalid user or password"));
        return nullptr;
    }
    if (!account->spec.active) {
        refusal = signinRefusal(QStringLiteral("not active user"));
        return nullptr;
    }
    return account;
}

// A dry run of the sign-in's checks that neither removes nor issues a token. It does not look at
// "tid", so a full account is refused here even if the sign-in that follows frees a place.
QJsonObject signinLimitData(DemoCredentials &credentials, const QHttpServerRequest &request)
{
    QJsonObject refusal;
    DemoAccount *account = signinCheckAccount(credentials, request, refusal);
    if (!account)
        return refusal;
    // The count does not include the device now signing in, hence >=: with maxDevices 2, one
    // device leaves room and two are refused.
    if (account->devices.size() >= account->spec.maxDevices) {
        QJsonObject data = signinRefusal(QStringLiteral("invalid link"));
        data.insert(QStringLiteral("tokens"), credentials.publicDevices(*account));
        return data;
    }
    return {{QStringLiteral("status"), QStringLiteral("ok")}};
}

// The order matters: check the account, remove the token named by "tid", count the devices, then
// issue. A refusal at any step returns before issueToken(), so no new token is left behind.
QJsonObject signinData(DemoCredentials &credentials, const QHttpServerRequest &request)
{
    QJsonObject refusal;
    DemoAccount *account = signinCheckAccount(credentials, request, refusal);
    if (!account)
        return refusal;
    const QString tid = requestParameter(request, "tid");
    // Removal has to precede the count below, or an account at its limit could not swap one device
    // for another. It is not undone if that count still refuses. Text that is no number becomes 0
    // and is looked up as such. The account pointer is read again afterwards, so removeToken()
    // must leave it valid.
    if (!tid.isEmpty() && !credentials.removeToken(account->uid, tid.toLongLong()))
        return signinRefusal(QStringLiteral("invalid tid"));
    if (account->devices.size() >= account->spec.maxDevices)
        return signinRefusal(QStringLiteral("invalid link"));
    const QJsonObject device{
        {QStringLiteral("device"), requestParameter(request, "device")},
        {QStringLiteral("device_name"), requestParameter(request, "device_name")},
        {QStringLiteral("device_model"), requestParameter(request, "device_model")},
        {QStringLiteral("device_os_version"), requestParameter(request, "device_os_version")}};
    const QString token = credentials.issueToken(account->uid, device);
    // The sign-in itself succeeded whatever the plan's state ("not time" and "not flow" come
    // with the user request), and it hands over the new token, staff's included.
    QJsonObject data = credentials.userReply(token, false, requestParameter(request, "device"));
    // insert() overwrites whatever status userReply() set, and the reason that went with it has to
    // go too, or the reply would report success and a failure reason together.
    data.insert(QStringLiteral("status"), QStringLiteral("ok"));
    data.remove(QStringLiteral("reason"));
    // toObject() returns a copy, so the token object is taken out, changed and put back; without
    // the last insert the new token would not reach the client. If the reply has no such object,
    // an empty one is filled.
    QJsonObject issued = data.value(QStringLiteral("token")).toObject();
    issued.insert(QStringLiteral("token"), token);
    data.insert(QStringLiteral("token"), issued);
    return data;
}

} // namespace

CORVALEN_DEMO_ROUTES(signin)
{
    using namespace corvalen::demo;
    // Both state objects are looked up once, at registration, and the handlers keep plain pointers
    // to them, so these objects must live as long as the routes can be called.
    DemoAccounts *accounts = &DemoAccounts::of(service);
    DemoCredentials *credentials = &DemoCredentials::of(service);

    const auto limitCheck = [accounts, credentials](const QHttpServerRequest &request) {
        // Logging comes before the signature check, so refused requests show up in the accounts'
        // log as well.
        accounts->addRequest(signinRequestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        return signinReply(signinLimitData(*credentials, request));
    };
    service.http().route(QStringLiteral("/api/v3/user/check-device-limit"), limitCheck);
    // The legacy command runs the same handler as the route, so the two cannot drift apart.
    service.addDispatchCommand(QStringLiteral("catuser"), limitCheck);

    const auto signIn = [accounts, credentials](const QHttpServerRequest &request) {
        accounts->addRequest(signinRequestEntry(request));
        if (auto rejected = rejectUnsigned(request))
            return std::move(*rejected);
        return signinReply(signinData(*credentials, request));
    };
    service.http().route(QStringLiteral("/api/v3/user/signin"), signIn);
    service.addDispatchCommand(QStringLiteral("signin"), signIn);

    service.http().route(
        QStringLiteral("/api/v3/users/contact/get"),
        [accounts, credentials](const QHttpServerRequest &request) {
            accounts->addRequest(signinRequestEntry(request));
            if (auto rejected = rejectUnsigned(request))
                return std::move(*rejected);
            // This route asks for no account or password; a refusal set on the credentials takes
            // the place of the list, but not of the 403 for a bad signature.
            if (credentials->contactRefusal())
                return signinReply(signinRefusal(*credentials->contactRefusal()));
            QJsonObject data{{QStringLiteral("status"), QStringLiteral("ok")}};
            const QStringList names =
                credentials->recoveryUsernames(requestParameter(request, "device"));
            // The service leaves the list out when it knows no username.
            if (!names.isEmpty())
                data.insert(QStringLiteral("usernames"), QJsonArray::fromStringList(names));
            return signinReply(data);
        });
}

/*
 * Sends the device-limit check and the sign-in request, and runs both on behalf of the user model.
 * The request functions classify the account, refuse empty fields before anything is sent, and
 * report every refusal by throwing. The model-level functions catch what is thrown and hand it to
 * handleUserModelError, provided the model still exists. In a sign-in only the token of the reply
 * is carried on: refreshUserStatus takes it and delivers the record that the caller sees.
 */
#include "app/account/state/signin.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"
#include "toolkit/json/membertext.h"

namespace corvalen::app {

namespace {

using SignInJson = nlohmann::ordered_json;

// The parameters both sign-in requests share: the account as sent, the password, the
// type and, for an account that was rewritten, the typed text.
SignInJson signinAccountParams(const AccountClassification &account, const QString &typed,
                               const QString &password)
{
    SignInJson params = SignInJson::object();
    params["name"] = account.account.toStdString();
    params["password"] = password.toStdString();
    params["type"] = account.type.toStdString();
    // With the built-in rules a typed "13812345678" is sent as "8613812345678", so the typed text
    // goes along; an e-mail address or username is sent as typed and adds nothing here.
    if (typed != account.account)
        params["original_username"] = typed.toStdString();
    return params;
}

// The reason of a reply whose status is not "ok"; none when the reply gives no reason.
std::optional<QString> signinReason(const SignInJson &data)
{
    if (!data.is_object())
        return std::nullopt;
    const auto it = data.find("reason");
    // A null reason counts as no reason, so signinRefuse throws an error without a text for it.
    if (it == data.end() || it->is_null())
        return std::nullopt;
    return toolkit::memberText(data, "reason");
}

// Ends a request whose status was not "ok". As it never returns, the coroutines that finish with
// it need no co_return after the call.
[[noreturn]] void signinRefuse(const SignInJson &data, const QString &type)
{
    const std::optional<QString> reason = signinReason(data);
    if (!reason)
        throw UserModelError();
    throw UserModelError(signInReasonMessage(*reason, type));
}

// Each entry is written out as JSON text and parsed again by Qt, which turns nested objects and
// arrays into Qt variants as well. Entries that are not objects are skipped.
QVariantList signinTokenList(const SignInJson &tokens)
{
    QVariantList list;
    for (const SignInJson &entry : tokens) {
        if (!entry.is_object())
            continue;
        list.append(QJsonDocument::fromJson(QByteArray::fromStdString(entry.dump()))
                        .object()
                        .toVariantMap());
    }
    return list;
}

// The coroutine behind checkDeviceLimit. It takes its arguments by value so that they live in the
// coroutine frame while the request is pending.
QCoro::Task<void> signinDeviceLimitDrive(UserModel *model, UserModelErrorHandler onError,
                                         QString password,
                                         std::function<void(const QVariantList &)> onResult,
                                         QString account)
{
    // The model may be destroyed during the request; the guard then turns null and a failure is
    // dropped instead of reaching a dead object.
    QPointer<UserModel> guard(model);
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        QVariantList tokens = co_await requestDeviceLimitCheck(*api, password, account);
        // Called inside the try block, so an exception from onResult is also treated as a failure
        // and goes to onError.
        if (onResult)
            onResult(tokens);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard)
        handleUserModelError(*guard, failure, onError);
}

} // namespace

QString loginRequiredFieldsMessage(const QString &type)
{
    // The keys run from the shared text to the plain fallback; for type "email" the fourth one is
    // "email_login_required_fields".
    return translateFirst({QStringLiteral("user_account_login_required_fields"),
                           QStringLiteral("username_login_required_fields"),
                           QStringLiteral("email_or_phone_login_required_fields"),
                           type + QStringLiteral("_login_required_fields"),
                           QStringLiteral("login_required_fields")});
}

QString signInReasonMessage(const QString &reason, const QString &type)
{
    // These reasons share the credential message, so for a given type "not found email" and
    // "invalid user or password" read the same to the user. The comparison is exact, including
    // case.
    static const QStringList credentialReasons = {
        QStringLiteral("not found"),
        QStringLiteral("not found email"),
        QStringLiteral("not found phone"),
        QStringLiteral("not found username"),
        QStringLiteral("invalid user or password"),
        QStringLiteral("not active user"),
    };
    if (!credentialReasons.contains(reason))
        return reason;
    QStringList keys;
    // The inactive keys go in front and the credential keys stay behind them as fallbacks: for
    // "phone" the list starts with "login_account_inactive", "phone_inactive", "account_inactive".
    if (reason == QLatin1String("not active user"))
        keys << QStringLiteral("login_account_inactive") << type + QStringLiteral("_inactive")
             << QStringLiteral("account_inactive");
    keys << QStringLiteral("user_account_login_credential_invalid")
         << type + QStringLiteral("_login_credential_invalid")
         << QStringLiteral("login_credential_invalid");
    return translateFirst(keys);
}

QString loginMethodOf(const QString &name)
{
    // E-mail is tested first here, while classifyAccount tests phone first. The built-in patterns
    // cannot both match, as only the e-mail one needs an "@"; configured patterns that overlap
    // would give different answers in the two places.
    if (isValidEmail(name))
        return QStringLiteral("email");
    if (isValidPhone(name))
        return QStringLiteral("phone");
    return QStringLiteral("unknown");
}

QString storedAccountName(const QString &account)
{
    // With the built-in rules "+86 138 1234 5678" is kept as "13812345678". The country code is
    // not put back, because classifyAccount adds it again at the next sign-in.
    return isValidPhone(account) ? normalizePhone(account) : account;
}

QCoro::Task<QVariantList> requestDeviceLimitCheck(ApiClient &api, QString password, QString account)
{
    const AccountClassification sent = classifyAccount(account);
    // An empty account is classified as a username, so the message keys use that type; when just
    // the password is missing they use the type of the typed account.
    if (sent.account.isEmpty() || password.isEmpty())
        throw UserModelError(loginRequiredFieldsMessage(sent.type));
    if (isInvalidInput(sent.account) || isInvalidInput(password))
        throw UserModelError(translate(QStringLiteral("invalid_character")));
    ApiRequestOptions request;
    request.params = signinAccountParams(sent, account, password);
    const SignInJson data =
        co_await callEndpoint(api, endpoints::kUserCheckDeviceLimit, std::move(request));
    if (toolkit::memberText(data, "status") == QLatin1String("ok"))
        co_return QVariantList();
    // This reason signals that the device limit is reached. With a non-empty "tokens" array the
    // devices are the result of the check, not a failure; without one there is nothing to choose
    // from and the limit is reported as an error.
    if (signinReason(data) == QStringLiteral("invalid link")) {
        const auto tokens = data.find("tokens");
        if (tokens != data.end() && tokens->is_array() && !tokens->empty())
            co_return signinTokenList(*tokens);
        throw UserModelError(translate(QStringLiteral("device_limit_reached")));
    }
    signinRefuse(data, sent.type);
}

QCoro::Task<void> checkDeviceLimit(UserModel &model, UserModelErrorHandler onError,
                                   QString password,
                                   std::function<void(const QVariantList &)> onResult,
                                   QString account)
{
    // Not a coroutine itself: it moves the arguments into the driver and returns its task. The
    // model goes as a pointer, which the driver guards at once.
    return signinDeviceLimitDrive(&model, std::move(onError), std::move(password),
                                  std::move(onResult), std::move(account));
}

QCoro::Task<UserRecord> requestSignIn(ApiClient &api, QString password, QString account,
                                      std::optional<QString> tid)
{
    const AccountClassification sent = classifyAccount(account);
    if (sent.account.isEmpty() || password.isEmpty())
        throw UserModelError(loginRequiredFieldsMessage(sent.type));
    SignInJson params = signinAccountParams(sent, account, password);
    if (tid && !tid->isEmpty())
        params["tid"] = tid->toStdString();
    const DeviceIdentity &device = deviceIdentity();
    params["device_model"] = device.deviceModelName.toStdString();
    params["device_name"] = device.deviceName.toStdString();
    params["device_os_version"] = osVersion().toStdString();
    ApiRequestOptions request;
    request.params = std::move(params);
    const SignInJson data = co_await callEndpoint(api, endpoints::kUserSignIn, std::move(request));
    if (toolkit::memberText(data, "status") == QLatin1String("ok"))
        co_return userFromJson(data);
    // At this point the device limit is a plain failure. A caller that wants the list of devices
    // gets it from requestDeviceLimitCheck.
    if (signinReason(data) == QStringLiteral("invalid link"))
        throw UserModelError(translate(QStringLiteral("device_limit_reached")));
    signinRefuse(data, sent.type);
}

QCoro::Task<void> signIn(UserModel &model, UserModelErrorHandler onError, QString password,
                         std::function<void(const UserRecord &)> onSuccess,
                         std::optional<QString> tid, QString account)
{
    if (model.busy())
        co_return;
    QPointer<UserModel> self(&model);
    // Set before the first suspension, so that a second call made while the request is pending
    // returns at the busy test above.
    model.setBusy(true);
    std::exception_ptr failure;
    QString token;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        const UserRecord record = co_await requestSignIn(*api, password, account, tid);
        token = record.token;
    } catch (...) {
        failure = std::current_exception();
    }
    // When the model is gone neither callback is called. This test must stay ahead of every use of
    // the model after the request.
    if (!self)
        co_return;
    if (failure) {
        // The flag is cleared before the failure is reported, so an error handler may start a new
        // sign-in. On success it is still set when refreshUserStatus begins.
        self->setBusy(false);
        handleUserModelError(*self, failure, onError);
        co_return;
    }
    RefreshUserOptions options;
    options.token = token;
    options.withDevices = true;
    if (onSuccess)
        options.onDone = [onSuccess](const RefreshDoneValue &value) {
            // The refresh can end with another kind of value than a user record; onSuccess is not
            // called then.
            if (const auto *record = std::get_if<UserRecord>(&value))
                onSuccess(*record);
        };
    options.onError = onError;
    co_await self->refreshUserStatus(std::move(options));
}

QCoro::Task<void> storeSignInCredentials(QString account, QString password)
{
    // Trimming applies to the account alone, since spaces at the ends of a password may belong to
    // it.
    const QString name = storedAccountName(account.trimmed());
    const QString nameKey = QStringLiteral("username");
    const QString passwordKey = QStringLiteral("password");
    co_await writeSecure(nameKey, name);
    co_await writeSecure(passwordKey, password);
}

} // namespace corvalen::app

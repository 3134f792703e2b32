/*
 * Registers an account or sets a new password, then signs in with the same name and password. Each
 * request function checks its input locally, sends the request and, once the service answers "ok",
 * calls requestSignIn. The model-level functions hold the busy flag and pass the request to a
 * shared step, which refreshes the user with the new token. A failed sign-in after an accepted
 * request is thrown as AcceptedSignInError, so that callers can tell it from a refused request,
 * after which nothing was registered or changed.
 */
#include "app/account/state/signup.h"

#include <QPointer>
#include <QStringList>

#include "app/account/state/inputrules.h"
#include "app/account/state/signin.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/service/countrystate.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

QString signUpKey(const QString &prefix, const char *suffix)
{
    return prefix + QLatin1String(suffix);
}

[[noreturn]] void signUpRefuse(const QString &message)
{
    throw UserModelError(message);
}

[[noreturn]] void signUpRefuseFirst(const QStringList &keys)
{
    throw UserModelError(translateFirst(keys));
}

// Checks that the code fits a signed 64-bit integer: "012345" passes, while "12a4" and a number
// too large for the type fail. The converted value is discarded and the code is sent as text,
// which keeps leading zeros.
bool signUpCodeIsInteger(const QString &code)
{
    bool ok = false;
    code.toLongLong(&ok);
    return ok;
}

std::optional<QString> signUpReason(const Json &data)
{
    // The order of the tests matters: operator[] on a constant JSON object requires the key to
    // exist. A reason that is not a string counts as none, and the callers then throw an error
    // without a text.
    if (data.is_object() && data.contains("reason") && data["reason"].is_string())
        return QString::fromStdString(data["reason"].get<std::string>());
    return std::nullopt;
}

bool signUpAccepted(const Json &data)
{
    return data.is_object() && data.contains("status") && data["status"] == "ok";
}

// Chooses the text for a refused registration. The reasons are matched exactly, and one that is
// not listed is shown as the service sent it.
QString signUpMessageFor(const QString &reason, const QString &type)
{
    if (reason == QLatin1String("not found source"))
        return translate(QStringLiteral("referral_code_invalid"));
    if (reason == QLatin1String("invalid code"))
        return translate(QStringLiteral("verification_code_invalid"));
    // For type "email" the keys are "register_account_exist", "email_exist" and "account_exist".
    // The list is built ahead of the tests because two of the reasons use it.
    const QStringList exist{QStringLiteral("register_account_exist"), signUpKey(type, "_exist"),
                            QStringLiteral("account_exist")};
    // The spelling is part of the match; with another one the reason would fall through and be
    // shown raw.
    if (reason == QLatin1String("already exsited"))
        return translateFirst(exist);
    // An inactive account exists too, so the "exist" keys follow the inactive ones as fallbacks.
    if (reason == QLatin1String("not active user"))
        return translateFirst(QStringList{QStringLiteral("register_account_inactive"),
                                          signUpKey(type, "_inactive"),
                                          QStringLiteral("account_inactive")} +
                              exist);
    if (reason == QLatin1String("expired code"))
        return translate(QStringLiteral("verification_code_expired"));
    if (reason == QLatin1String("over limit users"))
        return translate(QStringLiteral("device_registration_limit_reached"));
    return reason;
}

// The counterpart of signUpMessageFor for a password change. Here the account has to exist
// already, so the fallback behind the inactive keys is the "not found" family.
QString passwordSetMessageFor(const QString &reason, const QString &type)
{
    if (reason == QLatin1String("invalid code"))
        return translate(QStringLiteral("verification_code_invalid"));
    const QStringList notFound{QStringLiteral("pass_set_account_not_found"),
                               signUpKey(type, "_not_found"), QStringLiteral("account_not_found")};
    if (reason == QLatin1String("not found") || reason == QLatin1String("not found email") ||
        reason == QLatin1String("not found phone") || reason == QLatin1String("not found username"))
        return translateFirst(notFound);
    if (reason == QLatin1String("not active user"))
        return translateFirst(QStringList{QStringLiteral("pass_set_account_inactive"),
                                          signUpKey(type, "_inactive"),
                                          QStringLiteral("account_inactive")} +
                              notFound);
    return reason;
}

// The sign-in that follows an accepted request; its failure says the account exists.
QCoro::Task<UserRecord> signUpThenSignIn(ApiClient &api, QString name, QString password)
{
    // Filled in the handler and used after it, so the sign-in's own text survives while its
    // exception type is replaced.
    std::optional<QString> message;
    try {
        co_return co_await requestSignIn(api, std::move(password), std::move(name));
    } catch (...) {
        message = userModelErrorMessage(std::current_exception());
    }
    throw AcceptedSignInError(message);
}

UserModelErrorHandler signUpAcceptedErrorHandler(UserModelErrorHandler onError)
{
    // An empty handler stays empty. A wrapper around it would look usable to refreshUserStatus and
    // then call nothing.
    if (!onError)
        return {};
    return [onError = std::move(onError)](std::exception_ptr error) {
        // An error that already has the right type is passed on unchanged; another one is wrapped
        // and keeps its message.
        if (isAcceptedSignInFailure(error)) {
            onError(error);
            return;
        }
        onError(std::make_exception_ptr(AcceptedSignInError(userModelErrorMessage(error))));
    };
}

// The common model step of both flows: the request, then the user refresh with its token.
QCoro::Task<void> signUpRunModelStep(QPointer<UserModel> self, QCoro::Task<UserRecord> request,
                                     UserModelErrorHandler onError,
                                     std::function<void(const UserRecord &)> onSuccess,
                                     bool newUser)
{
    std::exception_ptr failure;
    try {
        // A failed input check, a refusal and a failed sign-in all surface at this co_await,
        // because the task rethrows what its coroutine threw. They are handled below the try
        // block.
        const UserRecord record = co_await std::move(request);
        // The model may have been destroyed while the request ran; the outcome is then dropped
        // without a callback.
        if (!self)
            co_return;
        RefreshUserOptions options;
        options.token = record.token;
        options.markNewUser = newUser;
        options.onDone = [onSuccess](const RefreshDoneValue &value) {
            if (onSuccess && std::holds_alternative<UserRecord>(value))
                onSuccess(std::get<UserRecord>(value));
        };
        // By now the service has accepted the request, so a failure that the refresh reports is
        // passed to the caller as AcceptedSignInError as well.
        options.onError = signUpAcceptedErrorHandler(onError);
        co_await self->refreshUserStatus(std::move(options));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Undoes the setBusy(true) of signUp or setPassword, before the handler runs, so that the
    // handler may start another attempt.
    self->setBusy(false);
    handleUserModelError(*self, failure, onError);
}

} // namespace

bool isAcceptedSignInFailure(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. A null pointer must not
        // be rethrown, so it skips this and gives false.
        if (error)
            std::rethrow_exception(error);
    } catch (const AcceptedSignInError &) {
        return true;
    } catch (...) {
    }
    return false;
}

QCoro::Task<UserRecord> requestSignUp(ApiClient &api, QString accountType,
                                      std::optional<QString> channel, QString code,
                                      QString referralCode, bool newsletter, QString password,
                                      std::optional<QString> name)
{
    const QString &type = accountType;
    // The test for a missing name comes first, as the lines below dereference it. The order of the
    // checks also decides which message the user sees when several things are wrong.
    if (!name || name->isEmpty() || code.isEmpty() || password.isEmpty())
        signUpRefuseFirst({signUpKey(type, "_register_required_fields"),
                           QStringLiteral("register_required_fields")});
    // The referral code may be left empty: isInvalidInput is false for empty text, so leaving it
    // out is not an error.
    if (isInvalidInput(*name) || isInvalidInput(password) || isInvalidInput(code) ||
        isInvalidInput(referralCode))
        signUpRefuse(translate(QStringLiteral("invalid_character")));
    // Both bounds are included: a name of 5 or 33 UTF-16 code units is refused, one of 6 or 32
    // passes.
    if (!hasValidCredentialLength(*name))
        signUpRefuseFirst({QStringLiteral("register_account_invalid_length"),
                           signUpKey(type, "_invalid_length"),
                           QStringLiteral("account_invalid_length")});
    if (!hasValidCredentialLength(password))
        signUpRefuse(translate(QStringLiteral("pass_invalid_length")));
    if (!signUpCodeIsInteger(code))
        signUpRefuse(translate(QStringLiteral("verification_code_invalid")));

    Json params = Json::object();
    params["name"] = name->toStdString();
    params["password"] = password.toStdString();
    if (!referralCode.isEmpty())
        params["invitation_code"] = referralCode.toStdString();
    // The source and channel tags are cut to kSignUpTagLimit characters rather than refused when
    // they are longer.
    params["src"] = appSource().left(kSignUpTagLimit).toStdString();
    params["code"] = code.toStdString();
    params["type"] = type.toStdString();
    // A given channel replaces the application's own, even when it is an empty text; the default
    // applies when there is none.
    params["signupChannel"] = channel.value_or(appChannel()).left(kSignUpTagLimit).toStdString();
    params["country_code"] = countryState().detectedCode().toStdString();
    // Left out entirely when not chosen, and sent as the number 1 rather than as true.
    if (newsletter)
        params["newsletter"] = 1;
    ApiRequestOptions request;
    request.params = std::move(params);
    const Json data = co_await callEndpoint(api, endpoints::kUserSignUp, std::move(request));
    if (signUpAccepted(data))
        co_return co_await signUpThenSignIn(api, *name, password);
    const std::optional<QString> reason = signUpReason(data);
    if (!reason)
        throw UserModelError();
    signUpRefuse(signUpMessageFor(*reason, type));
}

QCoro::Task<void> signUp(UserModel &model, QString accountType, std::optional<QString> channel,
                         QString code, UserModelErrorHandler onError, QString referralCode,
                         bool newsletter, QString password,
                         std::function<void(const UserRecord &)> onSuccess,
                         std::optional<QString> name)
{
    // While the model is busy the call does nothing, and neither callback is called.
    if (model.busy())
        co_return;
    model.setBusy(true);
    QPointer<UserModel> self(&model);
    const auto api = ApiClient::shared();
    if (!api) {
        // No request will run, so the flag set above has to be cleared here; otherwise later calls
        // would keep returning at the busy test.
        model.setBusy(false);
        handleUserModelError(model, std::make_exception_ptr(UserModelError()), onError);
        co_return;
    }
    QCoro::Task<UserRecord> request =
        requestSignUp(*api, std::move(accountType), std::move(channel), std::move(code),
                      std::move(referralCode), newsletter, std::move(password), std::move(name));
    // From here on the model is reached through the guarded pointer alone. The last argument marks
    // the user as new in the refresh.
    co_await signUpRunModelStep(self, std::move(request), std::move(onError), std::move(onSuccess),
                                true);
}

QCoro::Task<UserRecord> requestPasswordSet(ApiClient &api, QString code, QString password,
                                           QString contact)
{
    const bool phone = isValidPhone(contact);
    // The phone code is added before the checks, so they judge the name as it is sent: with the
    // built-in rules "13812345678" counts as 13 characters, not 11.
    const QString name = phone ? prependPhoneCode(contact) : contact;
    // Phone is decided on the typed text and wins over e-mail, the same order as in
    // classifyAccount; what is neither is a username, and so is an empty contact.
    const QString type = phone                ? QString::fromLatin1(kAccountTypePhone)
                         : isValidEmail(name) ? QString::fromLatin1(kAccountTypeEmail)
                                              : QString::fromLatin1(kAccountTypeUsername);
    if (name.isEmpty() || code.isEmpty() || password.isEmpty())
        signUpRefuseFirst({QStringLiteral("user_account_pass_set_required_fields"),
                           QStringLiteral("username_pass_set_required_fields"),
                           QStringLiteral("email_or_phone_pass_set_required_fields"),
                           signUpKey(type, "_pass_set_required_fields"),
                           QStringLiteral("pass_set_required_fields"),
                           QStringLiteral("register_required_fields")});
    if (isInvalidInput(name) || isInvalidInput(password) || isInvalidInput(code))
        signUpRefuse(translate(QStringLiteral("invalid_character")));
    if (!hasValidCredentialLength(name))
        signUpRefuseFirst({QStringLiteral("pass_set_account_invalid_length"),
                           signUpKey(type, "_invalid_length"),
                           QStringLiteral("account_invalid_length")});
    if (!hasValidCredentialLength(password))
        signUpRefuse(translate(QStringLiteral("pass_invalid_length")));
    if (!signUpCodeIsInteger(code))
        signUpRefuse(translate(QStringLiteral("verification_code_invalid")));

    Json params = Json::object();
    params["name"] = name.toStdString();
    params["password"] = password.toStdString();
    params["code"] = code.toStdString();
    params["type"] = type.toStdString();
    // Sent when the phone code or the removal of separators changed the text, as
    // signinAccountParams does for a sign-in.
    if (contact != name)
        params["original_username"] = contact.toStdString();
    ApiRequestOptions request;
    request.params = std::move(params);
    const Json data = co_await callEndpoint(api, endpoints::kUserChange, std::move(request));
    // The name already carries the phone code, and requestSignIn classifies it again. With the
    // built-in rules "8613812345678" loses its "86" and gets it back, so the code is not doubled.
    if (signUpAccepted(data))
        co_return co_await signUpThenSignIn(api, name, password);
    const std::optional<QString> reason = signUpReason(data);
    if (!reason)
        throw UserModelError();
    signUpRefuse(passwordSetMessageFor(*reason, type));
}

QCoro::Task<void> setPassword(UserModel &model, QString code, UserModelErrorHandler onError,
                              QString password, std::function<void(const UserRecord &)> onSuccess,
                              QString contact)
{
    if (model.busy())
        co_return;
    // The flag is held through the request and cleared by the shared step on failure, just as in
    // signUp.
    model.setBusy(true);
    QPointer<UserModel> self(&model);
    const auto api = ApiClient::shared();
    if (!api) {
        model.setBusy(false);
        handleUserModelError(model, std::make_exception_ptr(UserModelError()), onError);
        co_return;
    }
    QCoro::Task<UserRecord> request =
        requestPasswordSet(*api, std::move(code), std::move(password), std::move(contact));
    // The account existed before, so the refresh does not mark the user as new.
    co_await signUpRunModelStep(self, std::move(request), std::move(onError), std::move(onSuccess),
                                false);
}

} // namespace corvalen::app

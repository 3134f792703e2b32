/*
 * Changes an account's e-mail, phone or password in two layers. The request functions check the
 * input locally, build the JSON and post it through contactChangePost, which turns a refusal into
 * a UserModelError. The model operations add the token, await one of those requests inside a try
 * block and pass a caught failure to handleUserModelError. The model may be destroyed during an
 * await, so each operation keeps a QPointer to it and tests that before touching the model again.
 * Only the confirmation holds the busy flag and refreshes the user afterwards.
 */
#include "app/account/state/contactchange.h"

#include <QPointer>
#include <QStringList>

#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// Names the request a refusal answers, because the same reason reads differently for each:
// "already exsited" means an unchanged password for Password and a contact already in use for the
// other two.
enum class ContactChangeRequest { Send, Confirm, Password };

// Callers rely on this not returning: once the required-field check has passed, they dereference
// the optional contact without testing it again.
[[noreturn]] void contactChangeRefuse(QString message)
{
    throw UserModelError(std::move(message));
}

// Builds a translation key for one account type: "email" with "_exist" gives "email_exist". Where
// a general key exists too, it follows this one in the translateFirst list.
QString contactChangeKey(const QString &type, const char *suffix)
{
    return type + QLatin1String(suffix);
}

// Only tests the form; the number is discarded and the code is sent as the text typed, so leading
// zeros survive. "012345" passes, while "12a4" or a digit string beyond the 64-bit range does not.
bool contactChangeReadsAsInteger(const QString &code)
{
    bool ok = false;
    code.toLongLong(&ok);
    return ok;
}

// The checks the code request and the confirmation share, from the invalid address on.
void contactChangeCheckContact(const QString &type, const QString &contact,
                               const std::optional<QString> &currentContact)
{
    if (!hasValidCredentialLength(contact))
        contactChangeRefuse(translateFirst(
            {contactChangeKey(type, "_invalid_length"), QStringLiteral("account_invalid_length")}));
    // Without a known current contact there is nothing to compare. The comparison is exact, so an
    // address that differs only in letter case counts as new.
    if (currentContact && contact == *currentContact)
        contactChangeRefuse(translate(contactChangeKey(type, "_new_same_msg")));
}

// Turns the service's reason into a text for the user. The order of the tests matters: the
// password cases must be settled before any key is built from `type`, because a password change
// passes an empty one. An e-mail confirmation refused with "already exsited" tries "email_exist"
// and then "account_exist".
QString contactChangeReasonMessage(ContactChangeRequest request, const QString &reason,
                                   const QString &type)
{
    if (reason == QLatin1String("invalid password"))
        return translate(QStringLiteral("password_invalid"));
    // Matched letter for letter against the reply, so the spelling has to stay in step with what
    // the service sends.
    if (reason == QLatin1String("already exsited")) {
        if (request == ContactChangeRequest::Password)
            return translate(QStringLiteral("pass_new_same_msg"));
        return translateFirst({contactChangeKey(type, "_exist"), QStringLiteral("account_exist")});
    }
    // Other reasons for a password change leave here untranslated; the keys below would otherwise
    // begin with a bare underscore.
    if (request == ContactChangeRequest::Password)
        return reason;
    // A code request carries no code, so only the confirmation has a wording for this reason.
    if (reason == QLatin1String("invalid code"))
        return request == ContactChangeRequest::Confirm
                   ? translate(QStringLiteral("verification_code_invalid"))
                   : reason;
    if (reason == QLatin1String("not found") || reason == QLatin1String("not found email") ||
        reason == QLatin1String("not found phone") || reason == QLatin1String("not found username"))
        return translateFirst(
            {contactChangeKey(type, "_not_found"), QStringLiteral("account_not_found")});
    if (reason == QLatin1String("invalid email") || reason == QLatin1String("invalid phone") ||
        reason == QLatin1String("invalid username"))
        return translateFirst(
            {contactChangeKey(type, "_not_accepted"), QStringLiteral("account_not_accepted")});
    if (request == ContactChangeRequest::Send &&
        (reason == QLatin1String("email server timeout") ||
         reason == QLatin1String("phone server timeout") ||
         reason == QLatin1String("sms server timeout") ||
         reason == QLatin1String("server timeout") || reason == QLatin1String("timeout")))
        return translateFirst({contactChangeKey(type, "_verification_server_timeout"),
                               QStringLiteral("verification_server_timeout")});
    // An unknown reason must pass through unaltered: handleUserModelError recognises a revoked
    // sign-in by the message text, so rewording "invalid token" here would hide it.
    return reason;
}

// The JSON and the type are taken by value because the coroutine's frame then owns them across the
// suspension. An ApiException from the call passes through to the awaiting caller.
QCoro::Task<void> contactChangePost(ApiClient &api, Endpoint endpoint, Json params,
                                    ContactChangeRequest request, QString type)
{
    ApiRequestOptions options;
    options.params = std::move(params);
    const Json data = co_await callEndpoint(api, endpoint, std::move(options));
    // value() throws on anything but an object, hence the test before it. A missing "status" reads
    // as null, which is not "ok", and so counts as a refusal.
    if (data.is_object() && data.value("status", Json()) == Json("ok"))
        co_return;
    const auto reason = data.is_object() ? data.find("reason") : data.end();
    // The conditions run left to right, so `reason` is dereferenced only once it is known to
    // exist. The error thrown here has no message; handleUserModelError later supplies the
    // "unexpected_error" text.
    if (!data.is_object() || reason == data.end() || !reason->is_string())
        throw UserModelError();
    contactChangeRefuse(contactChangeReasonMessage(
        request, QString::fromStdString(reason->get<std::string>()), type));
}

QString contactChangeTokenOf(const UserModel &model)
{
    return model.user() ? model.user()->token : QString();
}

} // namespace

// The checks run from missing fields to an unchanged contact, and the first hit decides the
// message: an empty contact with a differing confirmation reports the required fields, not the
// mismatch. As this is a coroutine, a refusal is stored in the task and surfaces when the caller
// awaits it, not at the call itself.
QCoro::Task<void> requestContactChangeCode(ApiClient &api, QString type,
                                           std::optional<QString> contact,
                                           std::optional<QString> confirmation,
                                           std::optional<QString> currentContact, QString password,
                                           QString token)
{
    if (!contact || contact->isEmpty() || password.isEmpty())
        contactChangeRefuse(translateFirst({contactChangeKey(type, "_update_code_required_fields"),
                                            QStringLiteral("update_code_required_fields"),
                                            contactChangeKey(type, "_update_required_fields"),
                                            QStringLiteral("update_required_fields")}));
    if (isInvalidInput(*contact) || isInvalidInput(password))
        contactChangeRefuse(translate(QStringLiteral("invalid_character")));
    if (type == QLatin1String(kAccountTypeEmail)) {
        if (!isValidEmail(*contact))
            contactChangeRefuse(translate(contactChangeKey(type, "_invalid")));
        // A confirmation that was not given counts as a mismatch, so an e-mail change cannot be
        // requested without one.
        if (!confirmation || *contact != *confirmation)
            contactChangeRefuse(translate(QStringLiteral("email_mismatch")));
    }
    contactChangeCheckContact(type, *contact, currentContact);

    Json params = Json::object();
    params["type"] = type.toStdString();
    params["contact"] = contact->toStdString();
    params["password"] = password.toStdString();
    params["token"] = token.toStdString();
    co_await contactChangePost(api, endpoints::kContactVerifySend, std::move(params),
                               ContactChangeRequest::Send, type);
}

// Repeats the checks of the code request instead of relying on them, since the contact and
// password arrive here as fresh arguments. The confirmation field is not asked for again, and the
// code's form is tested last.
QCoro::Task<void> requestContactChangeConfirm(ApiClient &api, QString type,
                                              std::optional<QString> contact, QString code,
                                              std::optional<QString> currentContact,
                                              QString password, QString token)
{
    if (!contact || contact->isEmpty() || code.isEmpty() || password.isEmpty())
        contactChangeRefuse(translateFirst({contactChangeKey(type, "_update_required_fields"),
                                            QStringLiteral("update_required_fields")}));
    if (isInvalidInput(*contact) || isInvalidInput(password) || isInvalidInput(code))
        contactChangeRefuse(translate(QStringLiteral("invalid_character")));
    if (type == QLatin1String(kAccountTypeEmail) && !isValidEmail(*contact))
        contactChangeRefuse(translate(contactChangeKey(type, "_invalid")));
    contactChangeCheckContact(type, *contact, currentContact);
    if (!contactChangeReadsAsInteger(code))
        contactChangeRefuse(translate(QStringLiteral("verification_code_invalid")));

    Json params = Json::object();
    params["type"] = type.toStdString();
    params["contact"] = contact->toStdString();
    params["code"] = code.toStdString();
    params["password"] = password.toStdString();
    params["token"] = token.toStdString();
    co_await contactChangePost(api, endpoints::kContactVerifyConfirm, std::move(params),
                               ContactChangeRequest::Confirm, type);
}

QCoro::Task<void> requestPasswordChange(ApiClient &api, QString currentPassword,
                                        QString newPassword, QString token)
{
    if (currentPassword.isEmpty() || newPassword.isEmpty())
        contactChangeRefuse(translateFirst({QStringLiteral("pass_update_required_fields"),
                                            QStringLiteral("update_required_fields")}));
    if (isInvalidInput(currentPassword) || isInvalidInput(newPassword))
        contactChangeRefuse(translate(QStringLiteral("invalid_character")));
    // Only the new password is measured. The current one is left to the service, whose "invalid
    // password" becomes the "password_invalid" text.
    if (!hasValidCredentialLength(newPassword))
        contactChangeRefuse(translate(QStringLiteral("pass_invalid_length")));
    if (newPassword == currentPassword)
        contactChangeRefuse(translate(QStringLiteral("pass_new_same_msg")));

    Json params = Json::object();
    params["password"] = currentPassword.toStdString();
    params["new_password"] = newPassword.toStdString();
    params["token"] = token.toStdString();
    co_await contactChangePost(api, endpoints::kPasswordReset, std::move(params),
                               ContactChangeRequest::Password, QString());
}

std::optional<QString> currentContactOf(const UserModel &model, const QString &type)
{
    // No contact also switches off the unchanged-contact check in contactChangeCheckContact.
    if (!model.user())
        return std::nullopt;
    return type == QLatin1String(kAccountTypePhone) ? model.user()->phone : model.user()->email;
}

QCoro::Task<void> sendContactChangeCode(UserModel &model, QString type,
                                        std::optional<QString> contact, QString password,
                                        std::optional<QString> confirmation,
                                        std::function<void()> onSent, UserModelErrorHandler onError)
{
    QPointer<UserModel> self(&model);
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        // The contact and the token are read before the first suspension, while the `model`
        // reference is still known to be valid. After the await only `self` may be used.
        const std::optional<QString> current = currentContactOf(model, type);
        const QString token = contactChangeTokenOf(model);
        QCoro::Task<void> request =
            requestContactChangeCode(*api, std::move(type), std::move(contact),
                                     std::move(confirmation), current, std::move(password), token);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the model gone a failure is dropped without calling onError, because the shared error
    // handling needs a model to work on.
    if (failure) {
        if (self)
            handleUserModelError(*self, failure, onError, false);
        co_return;
    }
    // Runs even if the model was destroyed during the request, so the callback must not assume
    // that the model still exists.
    if (onSent)
        onSent();
}

QCoro::Task<void> confirmContactChange(UserModel &model, QString type,
                                       std::optional<QString> contact, QString code,
                                       QString password,
                                       std::function<void(const UserRecord &)> onDone,
                                       UserModelErrorHandler onError)
{
    // Nothing suspends between this test and setting the flag, so two calls on the main thread
    // cannot both get past it. From here on, each path that still has a model must clear the flag.
    if (model.busy())
        co_return;
    model.setBusy(true);
    QPointer<UserModel> self(&model);
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        const std::optional<QString> current = currentContactOf(model, type);
        const QString token = contactChangeTokenOf(model);
        QCoro::Task<void> request =
            requestContactChangeConfirm(*api, std::move(type), std::move(contact), std::move(code),
                                        current, std::move(password), token);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Unlike in sendContactChangeCode, a destroyed model ends success as well as failure here,
    // since the refresh that follows needs it.
    if (!self)
        co_return;
    if (failure) {
        // Cleared before the error is handled, so onError and the listeners see an idle model and
        // a retry started from them is not turned away by the busy guard.
        self->setBusy(false);
        handleUserModelError(*self, failure, onError);
        co_return;
    }
    RefreshUserOptions options;
    // The callback is copied into the lambda, which therefore does not depend on this coroutine's
    // frame. A refresh that ends with something other than a UserRecord does not call onDone.
    options.onDone = [onDone](const RefreshDoneValue &value) {
        if (onDone && std::holds_alternative<UserRecord>(value))
            onDone(std::get<UserRecord>(value));
    };
    // Moved only now, because the failure branch above still needed it. From here the refresh
    // reports its own errors.
    options.onError = std::move(onError);
    QCoro::Task<void> refresh = self->refreshUserStatus(std::move(options));
    co_await std::move(refresh);
    // A refresh whose reply is dropped (the user changed meanwhile) ends without clearing
    // the flag; the confirmation is over either way.
    if (self)
        self->setBusy(false);
}

// Has the shape of sendContactChangeCode without a contact: the token is read before suspending,
// and a destroyed model silences onError but not onDone.
QCoro::Task<void> changePassword(UserModel &model, QString currentPassword, QString newPassword,
                                 std::function<void()> onDone, UserModelErrorHandler onError)
{
    QPointer<UserModel> self(&model);
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        const QString token = contactChangeTokenOf(model);
        QCoro::Task<void> request =
            requestPasswordChange(*api, std::move(currentPassword), std::move(newPassword), token);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            handleUserModelError(*self, failure, onError, false);
        co_return;
    }
    if (onDone)
        onDone();
}

} // namespace corvalen::app

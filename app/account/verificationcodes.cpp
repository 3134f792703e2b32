/*
 * Asks the service for verification codes and username suggestions, and builds the texts and
 * dialogs that report the outcome. A send starts in sendVerificationCode, which holds the
 * callbacks, and goes on to requestVerificationCode, which checks the name, picks the path and
 * turns refusals into errors. Those errors travel as exceptions until the callback wrappers pass
 * them to handleUserModelError. Picture codes found in a reply land in the process-wide map behind
 * captchaImages(). Wording comes from lists of translation keys that run from the specific to the
 * general.
 */
#include "app/account/verificationcodes.h"

#include <QColor>
#include <QPointer>

#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/dialogheaders.h"
#include "toolkit/json/membertext.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

constexpr QRgb kCodesErrorRed = 0xFFF44336;

// Maps any flow other than "pass_set" to "register", an empty text included, so the keys and paths
// built from the result have just two variants.
QString codesFlowOf(const QString &flow)
{
    return flow == QLatin1String(kCodeFlowPassSet) ? flow : QStringLiteral("register");
}

// F + first, T + second, then the bare third.
QStringList codesKeyTriple(const QString &flow, const QString &type, const char *flowSuffix,
                           const char *typeSuffix, const char *general)
{
    // Flow "register" and type "email" with the exist suffixes give "register_account_exist",
    // "email_exist", "account_exist".
    return {flow + QLatin1String(flowSuffix), type + QLatin1String(typeSuffix),
            QLatin1String(general)};
}

QString codesFirstOf(const QStringList &keys)
{
    return translateFirst(keys);
}

// The refusal's message; none when the service gave no reason to show.
std::optional<QString> codesRefusalMessage(const QString &reason, const QString &flow,
                                           const QString &type)
{
    // nullopt rather than an empty text, so the UserModelError built from it carries no message at
    // all.
    if (reason.isEmpty())
        return std::nullopt;
    // Reasons are matched as whole texts, spelling and case included. The literals have to stay as
    // the service sends them: one with corrected spelling would no longer match, and the raw
    // reason would reach the user.
    if (reason == QLatin1String("already exsited"))
        return codesFirstOf(
            codesKeyTriple(flow, type, "_account_exist", "_exist", "account_exist"));
    if (reason == QLatin1String("not found") || reason == QLatin1String("not found email") ||
        reason == QLatin1String("not found phone") || reason == QLatin1String("not found username"))
        return codesFirstOf(
            codesKeyTriple(flow, type, "_account_not_found", "_not_found", "account_not_found"));
    if (reason == QLatin1String("not found contact"))
        return codesFirstOf(codesKeyTriple(flow, type, "_account_contact_not_found",
                                           "_contact_not_found", "account_contact_not_found"));
    // Built ahead of the branches because two of them use it: alone for an invalid name, and
    // behind the inactive keys for an inactive user, whose list then has six entries.
    const QStringList notAccepted = codesKeyTriple(flow, type, "_account_not_accepted",
                                                   "_not_accepted", "account_not_accepted");
    if (reason == QLatin1String("not active user"))
        return codesFirstOf(
            codesKeyTriple(flow, type, "_account_inactive", "_inactive", "account_inactive") +
            notAccepted);
    if (reason == QLatin1String("invalid email") || reason == QLatin1String("invalid phone") ||
        reason == QLatin1String("invalid username"))
        return codesFirstOf(notAccepted);
    // Flow and type share one suffix here, so "register" and "email" give
    // "register_verification_server_timeout", "email_verification_server_timeout" and then the
    // bare key.
    if (reason == QLatin1String("email server timeout") ||
        reason == QLatin1String("phone server timeout") ||
        reason == QLatin1String("sms server timeout") ||
        reason == QLatin1String("server timeout") || reason == QLatin1String("timeout"))
        return codesFirstOf(codesKeyTriple(flow, type, "_verification_server_timeout",
                                           "_verification_server_timeout",
                                           "verification_server_timeout"));
    // A reason without a branch passes through untranslated. "over limit" therefore comes out
    // unchanged and can be compared with kCodeOverLimitReason; a branch that translated it would
    // break that comparison.
    return reason;
}

// A reply that is no object, a missing key and a value of another type all give an empty text. The
// is_string() test has to come before get<std::string>(), which throws on a number or null.
QString codesTextMember(const Json &reply, const char *key)
{
    if (!reply.is_object())
        return {};
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                : QString();
}

TranslateOptions codesEmptyDefault()
{
    TranslateOptions o;
    o.defaultText = QStringLiteral("");
    return o;
}

} // namespace

QCoro::Task<Json> requestVerificationCode(ApiClient &api, QString flow,
                                          std::optional<QString> contactType, QString name,
                                          bool resend)
{
    // Normalised first, because the prefix choice, the translation keys and the request path below
    // all depend on it.
    flow = codesFlowOf(flow);
    const bool passSet = flow == QLatin1String(kCodeFlowPassSet);
    // `name` stays as typed while `sent` may gain the prefix. The phone test further down runs on
    // `name`, so a number recognised here keeps the phone type whatever the prefixed form looks
    // like. Once the email test is reached, the name was no phone number and both texts are equal.
    QString sent = passSet && !name.isEmpty() && isValidPhone(name) ? prependPhoneCode(name) : name;
    QString type;
    if (contactType)
        type = *contactType;
    else if (isValidPhone(name))
        type = QLatin1String(kAccountTypePhone);
    else if (isValidEmail(sent))
        type = QLatin1String(kAccountTypeEmail);
    else
        type = QLatin1String(kAccountTypeUsername);

    // The email test matters when the caller passed the type: a type worked out above as email has
    // already passed isValidEmail.
    if (sent.isEmpty() || (type == QLatin1String(kAccountTypeEmail) && !isValidEmail(sent)))
        throw UserModelError(codesFirstOf(
            codesKeyTriple(flow, type, "_account_invalid", "_invalid", "account_invalid")));
    if (isInvalidInput(sent))
        throw UserModelError(translate(QStringLiteral("invalid_character")));
    if (!hasValidCredentialLength(sent))
        throw UserModelError(codesFirstOf(codesKeyTriple(
            flow, type, "_account_invalid_length", "_invalid_length", "account_invalid_length")));

    // pickApiPath chooses between two spellings of the same request. For "pass_set" the endings
    // are "password_reset" and "change/v2", for "register" they are "signup" and "/v2"; a new flow
    // needs an ending in both.
    const QString v3 = QLatin1String(endpoints::kSendVerification.v3) +
                       (passSet ? QStringLiteral("password_reset") : QStringLiteral("signup"));
    const QString legacy = QLatin1String(endpoints::kSendVerification.legacy) +
                           (passSet ? QStringLiteral("change") : QString()) + QStringLiteral("/v2");
    const QString path = api.pickApiPath(v3, legacy);

    Json params = Json::object();
    params["name"] = sent.toStdString();
    params["type"] = type.toStdString();
    params["resend"] = resend;
    if (sent != name)
        params["original_username"] = name.toStdString();
    ApiRequestOptions request;
    request.params = std::move(params);
    const Json result = co_await api.apiRequest(path, std::move(request));

    // An "error" member outranks "data": it ends the call as an ApiException before any status is
    // read.
    if (result.is_object() && result.contains("error"))
        throw ApiException(result["error"]);
    // value() throws on anything but an object, hence the guard. A reply of another shape becomes
    // null data and ends as a refusal below.
    const Json data = result.is_object() ? result.value("data", Json()) : Json();
    // Compared as Json, so a missing status or one such as true is merely unequal to "ok" and
    // raises no type error.
    if (data.is_object() && data.value("status", Json()) == Json("ok"))
        co_return data;
    throw UserModelError(codesRefusalMessage(toolkit::memberText(data, "reason"), flow, type));
}

QCoro::Task<void> sendVerificationCode(UserModel &model, QString name, QString flow,
                                       std::optional<QString> contactType,
                                       std::function<void(const Json &reply)> onDone,
                                       UserModelErrorHandler onError, bool resend)
{
    // The model may be destroyed while the request is pending, so after the co_await it is reached
    // through this pointer and not through `model`.
    QPointer<UserModel> self(&model);
    std::exception_ptr failure;
    Json reply;
    try {
        const auto api = ApiClient::shared();
        // A missing client takes the same route as a failed request, as an error without a
        // message.
        if (!api)
            throw UserModelError();
        reply = co_await requestVerificationCode(*api, flow, contactType, name, resend);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the model is gone, the failure is dropped and onError is not called. The success path
    // below makes no such check: onDone runs even then, so it has to guard whatever it captured.
    if (failure) {
        if (self)
            handleUserModelError(*self, failure, onError, false);
        co_return;
    }
    const QString picture = codesTextMember(reply, "base64_verification_image");
    // Stored under the name as typed, not the prefixed form that was sent, so a lookup must use
    // the typed text too.
    if (!picture.isEmpty() && !name.isEmpty())
        captchaImages().insert(name, picture);
    if (onDone)
        onDone(reply);
}

QCoro::Task<QStringList> requestUsernameSuggestions(ApiClient &api)
{
    const Json result = co_await callEndpoint(api, endpoints::kUsernameSuggestion);
    // The status is expected at the top level of callEndpoint's result, with no "data" member to
    // unwrap as in requestVerificationCode.
    const Json data = result.is_object() ? result : Json();
    if (!data.is_object() || data.value("status", Json()) != Json("ok")) {
        const QString reason = toolkit::memberText(data, "reason");
        throw UserModelError(reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
    }
    QStringList names;
    // A missing or non-array list gives an empty result and not a failure. Entries that are not
    // text are skipped; the others keep the service's order.
    const auto list = data.find("username_suggestions");
    if (list != data.end() && list->is_array()) {
        for (const Json &entry : *list)
            if (entry.is_string())
                names.append(QString::fromStdString(entry.get<std::string>()));
    }
    co_return names;
}

QCoro::Task<void> fetchUsernameSuggestions(UserModel &model,
                                           std::function<void(const QStringList &)> onDone,
                                           UserModelErrorHandler onError)
{
    QPointer<UserModel> self(&model);
    std::exception_ptr failure;
    QStringList names;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        names = co_await requestUsernameSuggestions(*api);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            handleUserModelError(*self, failure, onError, false);
        co_return;
    }
    if (onDone)
        onDone(names);
}

// The map is created on the first call and shared by all callers. A reference to one of its
// entries may not survive a later insert, which can rehash the table.
QHash<QString, QString> &captchaImages()
{
    static QHash<QString, QString> images;
    return images;
}

QString codeSentMessage(const Json &reply, const QString &method, const QString &flow)
{
    const QString contact = codesTextMember(reply, "contact");
    QString type = codesTextMember(reply, "contact_type");
    // The reply's own contact type wins. Without one it is worked out from the contact, and with
    // no contact either the page's method stands in.
    if (type.isEmpty()) {
        if (contact.isEmpty())
            type = method;
        else if (isValidPhone(contact))
            type = QLatin1String(kAccountTypePhone);
        else if (isValidEmail(contact))
            type = QLatin1String(kAccountTypeEmail);
        else
            type = QLatin1String(kAccountTypeUsername);
    }
    // For type "email" the label keys are "code_send_email_label" and then "email"; a phone type
    // tries "phone_number" in between.
    QStringList typeKeys{QStringLiteral("code_send_") + type + QStringLiteral("_label")};
    if (type == QLatin1String(kAccountTypePhone))
        typeKeys.append(QStringLiteral("phone_number"));
    typeKeys.append(type);
    const QString typeLabel = translateFirst(typeKeys, codesEmptyDefault());

    TranslateOptions o = codesEmptyDefault();
    o.params = {{QStringLiteral("contact"), contact}, {QStringLiteral("contact_type"), typeLabel}};
    const QString m = method;
    const QString f = flow;
    // Method "email" and flow "register" try "code_email_register_code_send_success_msg", the same
    // without "code_", "register_code_send_success_msg", "email_code_send_success_msg" and the
    // bare key. The flow is used as given, without codesFlowOf.
    return translateFirst(
        {QStringLiteral("code_") + m + u'_' + f + QStringLiteral("_code_send_success_msg"),
         m + u'_' + f + QStringLiteral("_code_send_success_msg"),
         f + QStringLiteral("_code_send_success_msg"), m + QStringLiteral("_code_send_success_msg"),
         QStringLiteral("code_send_success_msg")},
        o);
}

QString codeSentTitle(const QString &method, const QString &flow)
{
    const QString &m = method;
    const QString &f = flow;
    // The same ladder as in codeSentMessage without the "_msg" ending; a key order changed in one
    // belongs in the other, or title and message may come from different levels.
    return translateFirst(
        {QStringLiteral("code_") + m + u'_' + f + QStringLiteral("_code_send_success"),
         m + u'_' + f + QStringLiteral("_code_send_success"),
         f + QStringLiteral("_code_send_success"), m + QStringLiteral("_code_send_success"),
         QStringLiteral("code_send_success")},
        codesEmptyDefault());
}

AlertDialogBox *codeSentDialog(const Json &reply, const QString &method, const QString &flow)
{
    QString message = codeSentMessage(reply, method, flow);
    if (message.isEmpty())
        return nullptr;
    AlertDialogOptions o;
    o.title = codeSentTitle(method, flow);
    o.message = std::move(message);
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("code_sent_dialog"));
    return dialog;
}

QString codeSendFailedTitle(const QString &flow, const QString &method)
{
    // Here the flow comes before the method, as in "register_email_code_send_failed", the reverse
    // of the code-sent keys.
    return translateFirst({flow + u'_' + method + QStringLiteral("_code_send_failed"),
                           flow + QStringLiteral("_code_send_failed"),
                           method + QStringLiteral("_code_send_failed"),
                           QStringLiteral("code_send_failed")});
}

// Takes flow, then method, while codeSentDialog takes method, then flow. Both are QString, so
// swapped arguments compile and merely look up the wrong keys.
AlertDialogBox *codeSendFailedDialog(QString message, const QString &flow, const QString &method)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kCodesErrorRed);
    o.title = codeSendFailedTitle(flow, method);
    o.message = std::move(message);
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("code_send_failed_dialog"));
    return dialog;
}

AlertDialogBox *codeSendFailedDialog(std::exception_ptr error, const QString &flow,
                                     const QString &method)
{
    return codeSendFailedDialog(userModelErrorMessage(error).value_or(QString()), flow, method);
}

} // namespace corvalen::app

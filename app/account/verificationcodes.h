#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/account/revokedsignin.h"

namespace corvalen::app {

class AlertDialogBox;
class ApiClient;
class UserModel;

// The two flows that ask for a code; any other text counts as the first.
inline constexpr auto kCodeFlowRegister = "register";
inline constexpr auto kCodeFlowPassSet = "pass_set";

// The reason with which the service refuses a code while too many were sent lately. The
// pages treat it as sent.
inline constexpr auto kCodeOverLimitReason = "over limit";

// Asks the service to send a verification code to `name` (for a username: a picture code
// in the reply). Checks the name before anything is sent. For "pass_set" a phone number is
// sent with the configured prefix (and the typed text as "original_username"); without
// `contactType` it is worked out from the name. Completes with the reply's "data".
// Fails with a UserModelError whose message is translated (or the service's unmapped
// reason, such as "over limit"), or ApiException for an error map. The client must
// outlive the call. Main thread only.
QCoro::Task<nlohmann::ordered_json> requestVerificationCode(ApiClient &api, QString flow,
                                                            std::optional<QString> contactType,
                                                            QString name, bool resend = false);

// requestVerificationCode with the app's client; a reply with a picture code stores it in
// captchaImages() under `name`, then `onDone` runs with the reply. Every failure goes
// through handleUserModelError without notifying the model's listeners. Completes once a
// callback has run (none may run for a revoked sign-in); never throws.
QCoro::Task<void>
sendVerificationCode(UserModel &model, QString name, QString flow,
                     std::optional<QString> contactType,
                     std::function<void(const nlohmann::ordered_json &reply)> onDone,
                     UserModelErrorHandler onError, bool resend = false);

// The service's username suggestions (possibly none). Fails like requestVerificationCode;
// a refusal's message is the service's reason.
QCoro::Task<QStringList> requestUsernameSuggestions(ApiClient &api);

// requestUsernameSuggestions with the app's client; failures as for sendVerificationCode.
QCoro::Task<void> fetchUsernameSuggestions(UserModel &model,
                                           std::function<void(const QStringList &)> onDone,
                                           UserModelErrorHandler onError);

// Account name (as the caller gave it) -> Base64 text of the last picture code the service
// returned for it. One map for the process; entries are replaced, never removed. Main
// thread only.
QHash<QString, QString> &captchaImages();

// The message of the code-sent dialog for a reply, the page's contact method and the flow;
// empty when no key of its list is translated.
QString codeSentMessage(const nlohmann::ordered_json &reply, const QString &method,
                        const QString &flow);
// The title of that dialog (empty when none is translated).
QString codeSentTitle(const QString &method, const QString &flow);
// The code-sent dialog; nullptr when its message is empty (no dialog is due). The caller
// shows and owns it.
AlertDialogBox *codeSentDialog(const nlohmann::ordered_json &reply, const QString &method,
                               const QString &flow);

// The title of the code-send-failed dialog.
QString codeSendFailedTitle(const QString &flow, const QString &method);
// The code-send-failed dialog: the brand's error header, the error red, the title above
// and `message`. The caller shows and owns it.
AlertDialogBox *codeSendFailedDialog(QString message, const QString &flow, const QString &method);
// The same with the error's message text (empty when it has none).
AlertDialogBox *codeSendFailedDialog(std::exception_ptr error, const QString &flow,
                                     const QString &method);

} // namespace corvalen::app

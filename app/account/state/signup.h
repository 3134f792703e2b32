#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/account/state/accounterrors.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The two flows of the register page.
inline constexpr auto kFlowRegister = "register";
inline constexpr auto kFlowPassSet = "pass_set";

// The longest "src" and "signupChannel" a sign-up sends.
inline constexpr int kSignUpTagLimit = 200;

// The service accepted a sign-up or password set but the sign-in with the same name and
// password (or the user refresh after it) failed: the account exists, only the sign-in did
// not happen. Carries the sign-in's own message so that revoked sign-ins are still told
// apart.
class AcceptedSignInError final : public UserModelError {
public:
    explicit AcceptedSignInError(std::optional<QString> message)
        : UserModelError(std::move(message))
    {}
};

// True when `error` is an AcceptedSignInError.
bool isAcceptedSignInFailure(std::exception_ptr error);

// The sign-up request ("/api/v3/user/signup"), then a sign-in with the same name and
// password. The local checks refuse before anything is sent. Fails with UserModelError
// (a translated message, or the service's own reason when it has no mapping), ApiException
// for an error map, or AcceptedSignInError once the service has accepted.
QCoro::Task<UserRecord> requestSignUp(ApiClient &api, QString accountType,
                                      std::optional<QString> channel, QString code,
                                      QString referralCode, bool newsletter, QString password,
                                      std::optional<QString> name);

// The model's sign-up: nothing while the model is busy; otherwise the request, then the
// user refresh with the new token as a new user, `onSuccess` with the refreshed record.
// Failures go through handleUserModelError to `onError`; never throws.
QCoro::Task<void> signUp(UserModel &model, QString accountType, std::optional<QString> channel,
                         QString code, UserModelErrorHandler onError, QString referralCode,
                         bool newsletter, QString password,
                         std::function<void(const UserRecord &)> onSuccess,
                         std::optional<QString> name);

// The password-set request ("/api/v3/user/change") for the account `contact` names (a
// phone number gets the configured prefix), then a sign-in. Fails as requestSignUp.
QCoro::Task<UserRecord> requestPasswordSet(ApiClient &api, QString code, QString password,
                                           QString contact);

// The model's password set, built as signUp (without the new-user flag).
QCoro::Task<void> setPassword(UserModel &model, QString code, UserModelErrorHandler onError,
                              QString password, std::function<void(const UserRecord &)> onSuccess,
                              QString contact);

} // namespace corvalen::app

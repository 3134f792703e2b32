#pragma once

#include <exception>
#include <functional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/service/apiclient.h"

namespace corvalen::app {

// One endpoint of the service: the path of every API mode but "1" and the legacy path of
// mode "1" (nullptr where the endpoint has none: the other path then serves every mode),
// and how its wrapper sends. Paths ending in "/" (or "verifywithapp") take a suffix from
// the wrapper.
struct Endpoint {
    const char *v3 = nullptr;
    const char *legacy = nullptr;
    bool post = false; // asks for mode "post" (the custom protocol still wins on its hosts)
    bool sign = true;
};

namespace endpoints {
// Host discovery and configuration.
inline constexpr Endpoint kPing{"/api/v3/ping", "/light/link"};
inline constexpr Endpoint kHubReport{"/api/v3/hub/report", "/api/v2/domain/report", true};
inline constexpr Endpoint kConfigurations{"/api/v3/configurations", "/light/dispatch/v2?cmd=const"};
inline constexpr Endpoint kTranslations{"/api/v3/translations", "/api/all/translation"};
// Account.
inline constexpr Endpoint kUserGet{"/api/v3/user/get", "/light/dispatch/v2?cmd=status"};
inline constexpr Endpoint kUserSignIn{"/api/v3/user/signin", "/light/dispatch/v2?cmd=signin"};
inline constexpr Endpoint kUserSignUp{"/api/v3/user/signup",
                                      "/light/dispatch/v2?cmd=signup_verify"};
inline constexpr Endpoint kUserChange{"/api/v3/user/change", "/light/dispatch/v2?cmd=change"};
inline constexpr Endpoint kUserCheckDeviceLimit{"/api/v3/user/check-device-limit",
                                                "/light/dispatch/v2?cmd=catuser"};
// Followed by the purpose ("signup", "password_reset"); the legacy path by a variant and "/v2".
inline constexpr Endpoint kSendVerification{"/api/v3/send_verification/",
                                            "/light/email/verifywithapp"};
inline constexpr Endpoint kUsernameSuggestion{"/api/v3/username/suggestion",
                                              "/api/v3/username/suggestion", true};
inline constexpr Endpoint kContactGet{"/api/v3/users/contact/get", "/api/v3/users/contact/get",
                                      true};
inline constexpr Endpoint kContactVerifySend{"/api/v3/users/contact/verify/send",
                                             "/api/v3/users/contact/verify/send", true};
inline constexpr Endpoint kContactVerifyConfirm{"/api/v3/users/contact/verify/confirm",
                                                "/api/v3/users/contact/verify/confirm", true};
inline constexpr Endpoint kPasswordReset{"/api/v3/users/password/reset",
                                         "/api/v3/users/password/reset", true};
inline constexpr Endpoint kTokenDelete{"/api/v3/user/token/delete", "/api/app/user/token/delete"};
inline constexpr Endpoint kUserDelete{"/api/v3/user/delete", "/api/app/user/delete"};
inline constexpr Endpoint kGuestGet{"/api/v3/guest/get", "/api/v3/guest/get", true, false};
inline constexpr Endpoint kDeviceRegister{"/api/v3/device/register", "/api/v2/device/register",
                                          true};
// Nodes and regions.
inline constexpr Endpoint kNodeGet{"/api/v3/node/get", "/light/dispatch/v2?cmd=nodev2"};
inline constexpr Endpoint kNodeRegion{"/api/v3/node/region", "/api/all/node_region"};
inline constexpr Endpoint kNodeRegionMiscellaneous{"/api/v3/node/region/miscellaneous",
                                                   "/api/all/node_region/miscellaneous"};
// Accesses, plans and payment.
inline constexpr Endpoint kUserAccessGet{"/api/v3/user/access/get",
                                         "/light/dispatch/v2?cmd=accesses"};
inline constexpr Endpoint kAccessGet{"/api/v3/access/get", "/api/app/access"};
inline constexpr Endpoint kPlanGet{"/api/v3/plan/get", "/light/dispatch/v2?cmd=price"};
inline constexpr Endpoint kPlanSwitch{"/api/v3/user/plan/switch", "/api/app/user_plan/switch"};
inline constexpr Endpoint kPay{"/api/v3/pay", "/api/v3/pay", true};
inline constexpr Endpoint kWebPay{nullptr, "/light/spy/pay/v2"};
inline constexpr Endpoint kPayDiscount{"/api/v3/pay/discount", "/api/app/upgrade/discount"};
inline constexpr Endpoint kPayCancel{"/api/v3/pay/cancel", "/api/app/upgrade/cancel"};
inline constexpr Endpoint kCouponValidate{"/api/v3/coupons/validate", "/api/v2/coupons/validate",
                                          true};
inline constexpr Endpoint kStoreCreditRedeem{"/api/v3/store_credit/redeem",
                                             "/light/dispatch/v2?cmd=card"};
// Content and points.
inline constexpr Endpoint kWebContents{"/api/v3/web-contents", nullptr, true};
inline constexpr Endpoint kWebLogo{"/api/v3/web-logo", "/api/v3/web-logo", true};
inline constexpr Endpoint kCheckIn{"/api/v3/user/checkin", "/light/dispatch/v2?cmd=checkin"};
inline constexpr Endpoint kPointsRedeem{"/api/v3/points/redeem", "/light/dispatch/v2?cmd=exchange"};
inline constexpr Endpoint kPointsHistory{"/api/v3/user/points_history",
                                         "/api/app/user/points_history"};
} // namespace endpoints

// The path of `endpoint` for `mode` (empty: the client's current mode) through
// ApiClient::pickApiPath, behind `host` when one is given (an absolute address).
QString endpointPath(const ApiClient &api, const Endpoint &endpoint, const QString &host = {},
                     const QString &mode = {});

enum class EndpointReply {
    Data,   // the reply's "data" as it is
    Status, // "data"."status" must be "ok"; anything else raises EndpointRefusal
};

// The plain error of a reply whose "status" is not "ok"; its text is the server's "reason"
// (a reason that is not a text in its JSON form, none: the empty text).
class EndpointRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller conventions on a result of apiRequest: an "error" member raises ApiException
// with it; otherwise the reply's "data" (null when there is none), checked as `reply` says.
nlohmann::ordered_json endpointData(const nlohmann::ordered_json &result, EndpointReply reply);

// One wrapper's whole request: the path of `endpoint`, mode "post" for a posting endpoint
// unless `options` names a mode, unsigned for an unsigned one, then apiRequest and
// endpointData. Raises as endpointData does. The client must outlive the call.
QCoro::Task<nlohmann::ordered_json> callEndpoint(ApiClient &api, Endpoint endpoint,
                                                 ApiRequestOptions options = {},
                                                 EndpointReply reply = EndpointReply::Data);

// The message a failed call shows: an ApiException's message, any other error's text; the
// "unexpected_error" text when that is empty or the failure is no std::exception.
QString endpointFailureMessage(std::exception_ptr failure);
// A message that is exactly "invalid token" or "invalid user" goes to the user model's
// handleRevokedSignIn with `onError`; any other message to `onError` (when given).
void handleEndpointFailure(std::exception_ptr failure,
                           const std::function<void(const QString &)> &onError);

} // namespace corvalen::app

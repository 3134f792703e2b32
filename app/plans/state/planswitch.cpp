/*
 * Makes another access the plan in use. fetchPlanSwitch sends the token and the chosen oid, lets
 * an "ok" or a used-up reply through and turns it into a user record. requestPlanSwitch puts that
 * record into the user model, saves it, stamps the refresh time and only then runs onSuccess and
 * tells the listeners. The model may be destroyed during either wait, so it is checked after each.
 */
#include "app/plans/state/planswitch.h"

#include <QPointer>

#include "app/account/state/usermodel.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

bool switchPlanUsedUp(const QString &reason)
{
    return reason == QLatin1String("not time") || reason == QLatin1String("not flow");
}

} // namespace

QCoro::Task<UserRecord> fetchPlanSwitch(ApiClient &api, QString token, QString oid)
{
    ApiRequestOptions options;
    options.params = Json{{"token", token.toStdString()}, {"oid", oid.toStdString()}};
    Json data = co_await callEndpoint(api, endpoints::kPlanSwitch, std::move(options));
    if (!data.is_object())
        throw UserModelError();
    const QString reason = toolkit::memberText(data, "reason");
    // A status other than "ok" with the reason "not flow" passes and yields a record, while the
    // same status with any other reason, an empty one included, throws.
    if (toolkit::memberText(data, "status") != QLatin1String("ok") && !switchPlanUsedUp(reason))
        throw UserModelError(reason);
    // The switched user keeps this device's sign-in when the reply leaves the token out.
    const auto tokenMap = data.find("token");
    if (tokenMap != data.end() && tokenMap->is_object() &&
        toolkit::memberText(*tokenMap, "token").isEmpty())
        (*tokenMap)["token"] = token.toStdString();
    co_return userFromJson(data);
}

QCoro::Task<void> requestPlanSwitch(UserModel *model, QString oid, UserModelErrorHandler onError,
                                    std::function<void(const UserRecord &)> onSuccess)
{
    QPointer<UserModel> self(model);
    if (!self)
        co_return;
    const QString token = model->user() ? model->user()->token : QString();
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        UserRecord record = co_await fetchPlanSwitch(*api, token, oid);
        if (!self)
            co_return;
        model->setUser(record);
        co_await model->saveUser(record);
        if (!self)
            co_return;
        model->setLastStatusRefresh(model->now());
        if (switchPlanUsedUp(toolkit::memberText(record.data, "reason")))
            toolkit::spawn(stopAccountTunnel());
        if (onSuccess && model->user())
            onSuccess(*model->user());
    } catch (...) {
        // Failures of the request, the save and onSuccess all land here; after a failed save or
        // onSuccess, the new user has already been set in the model.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleUserModelError(*model, failure, onError);
        co_return;
    }
    model->notifyListeners();
}

} // namespace corvalen::app

/*
 * Asks the service for the quote of a plan upgrade and cancels a waiting one. The two fetch
 * functions build the parameters and throw on an error or a refusal; quoteUpgrade and
 * cancelUpgrade wrap them for an AccessModel and catch what they throw. Both take the client from
 * the model before waiting and touch the model afterwards only if it still exists.
 */
#include "app/plans/state/upgraderequests.h"

#include <stdexcept>

#include <QPointer>

#include "app/plans/state/accessmodel.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

QCoro::Task<Json> fetchUpgradeQuote(ApiClient &api, QString fromOid, QString token,
                                    std::optional<QString> pid, int link)
{
    Json params{{"upgrading_from_oid", fromOid.toStdString()}, {"token", token.toStdString()}};
    // An absent pid leaves the member out; a pid given as empty text is still sent.
    if (pid)
        params["pid"] = pid->toStdString();
    // The quote counts every device wanted, not those above the plan's own.
    if (link > 0)
        params["link"] = std::to_string(link);
    ApiRequestOptions options;
    options.params = std::move(params);
    co_return co_await callEndpoint(api, endpoints::kPayDiscount, std::move(options),
                                    EndpointReply::Status);
}

QCoro::Task<bool> fetchCancelUpgrade(ApiClient &api, QString fromOid, QString token)
{
    ApiRequestOptions options;
    options.params =
        Json{{"upgrading_from_oid", fromOid.toStdString()}, {"token", token.toStdString()}};
    // The reply's data is not needed: a refusal throws here, so going on means "ok".
    co_await callEndpoint(api, endpoints::kPayCancel, std::move(options), EndpointReply::Status);
    co_return true;
}

QCoro::Task<void> quoteUpgrade(AccessModel &model, QString fromOid, int devices,
                               std::optional<QString> pid, std::optional<QString> token,
                               std::function<void(const Json &data)> onDone,
                               UserModelErrorHandler onError)
{
    QPointer<AccessModel> self(&model);
    const std::shared_ptr<ApiClient> api = model.api();
    std::optional<Json> data;
    std::exception_ptr failure;
    try {
        if (!api)
            throw std::runtime_error("");
        data = co_await fetchUpgradeQuote(*api, fromOid, token.value_or(QString()), pid, devices);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the model neither callback runs, even if the quote arrived.
    if (!self)
        co_return;
    if (failure) {
        handleAccessModelError(*self, failure, false, onError);
        co_return;
    }
    if (onDone)
        onDone(*data);
}

QCoro::Task<bool> cancelUpgrade(AccessModel &model, QString fromOid, std::optional<QString> token)
{
    QPointer<AccessModel> self(&model);
    const std::shared_ptr<ApiClient> api = model.api();
    std::exception_ptr failure;
    try {
        if (!api)
            throw std::runtime_error("");
        co_await fetchCancelUpgrade(*api, fromOid, token.value_or(QString()));
    } catch (...) {
        failure = std::current_exception();
    }
    // The answer reports what the service did, so a success is true even when the model went away
    // during the wait; only the error handling needs the model.
    if (!failure)
        co_return true;
    if (self)
        handleAccessModelError(*self, failure, false);
    co_return false;
}

} // namespace corvalen::app

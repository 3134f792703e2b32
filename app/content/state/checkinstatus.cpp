/*
 * Sends the check-in request in two ways and brings the reply to the user model or the caller.
 * refreshCheckinStatus asks for the status alone, rate-limited and silent on failure, and writes
 * the counts and the next asking time through applyCheckinStatus. checkInAndRefresh performs the
 * check-in itself, then refreshes the user and hands the reply to its callback. Both go through
 * requestCheckin and watch the model with a QPointer, because it may be destroyed while a request
 * is awaited.
 */
#include "app/content/state/checkinstatus.h"

#include <algorithm>
#include <limits>

#include "app/account/state/usermodel.h"
#include "app/foundation/servertime.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kCheckinStatKey = QStringLiteral("checkin_stat");
// At most one status request in this time.
constexpr std::chrono::milliseconds kCheckinStatusMinInterval{1000};

// An integer member of `data` that fits an int; none for anything else.
std::optional<int> checkinInteger(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number_integer())
        return std::nullopt;
    // Read as unsigned first, as a value beyond the signed 64-bit range would turn negative and
    // could pass the test below: 2147483647 is accepted, 2147483648 gives none.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<int>::max()))
            return std::nullopt;
        return int(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace

// find on a JSON value that is no object yields end(), so a reply of another shape reads as empty.
QString checkinText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QDateTime> checkinTime(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        return std::nullopt;
    std::optional<QDateTime> time = parseServerTime(*it);
    if (!time || !time->isValid() || time->date().year() <= 0)
        return std::nullopt;
    return time;
}

std::optional<QDateTime> &nextCheckinStatusAt()
{
    static std::optional<QDateTime> at;
    return at;
}

bool isCheckinStatusDue(const QDateTime &now)
{
    const auto &at = nextCheckinStatusAt();
    return at && *at <= now;
}

QCoro::Task<Json> requestCheckin(ApiClient &api, QString token, bool statusOnly)
{
    ApiRequestOptions options;
    options.params = Json{{"token", token.toStdString()}, {"skip_checkin", statusOnly}};
    const Json data = co_await callEndpoint(api, endpoints::kCheckIn, std::move(options));
    if (statusOnly || checkinText(data, "status") == QLatin1String("ok"))
        co_return data;
    // A reply that is no object, which also fails the "ok" test, becomes an empty map, so the
    // exception's data is always an object.
    Json refusal = data.is_object() ? data : Json::object();
    // A refusal of the sign-in itself must reach the account's handling, which goes by the
    // message; the service names it only as the reason.
    const QString reason = checkinText(refusal, "reason");
    if (!refusal.contains("message") && isRevokedSignInMessage(reason))
        refusal["message"] = reason.toStdString();
    throw ApiException(std::move(refusal));
}

void applyCheckinStatus(UserModel &users, const Json &data)
{
    if (!data.is_object())
        return;
    const std::optional<int> device = checkinInteger(data, "current_device_checkin_count");
    const std::optional<int> user = checkinInteger(data, "current_user_checkin_count");
    const std::optional<int> limit = checkinInteger(data, "total_checkin_limit");
    // All or nothing for the counts: device 2, user 3 and limit 5 store 3 of 5, while a missing
    // limit stores nothing. The time below is taken either way.
    if (device && user && limit && users.user())
        users.setCheckinCounts(std::max(*device, *user), *limit);
    // Without a readable time the earlier one stands, so isCheckinStatusDue stays true once it has
    // passed.
    if (const std::optional<QDateTime> refetch = checkinTime(data, "status_refetch_time"))
        nextCheckinStatusAt() = refetch;
}

QCoro::Task<void> refreshCheckinStatus(UserModel *model)
{
    QPointer<UserModel> users(model);
    // Held for the whole coroutine, since requestCheckin takes the client by reference across its
    // wait.
    const std::shared_ptr<ApiClient> api = ApiClient::shared();
    if (!users || !api || !api->hostReady() || !isSignedIn(*users))
        co_return;
    FetchDueOptions due;
    due.useServerStamp = false;
    due.maxAge = kCheckinStatusMinInterval;
    if (!api->isFetchDue(kCheckinStatKey, due))
        co_return;
    api->setFetchInProgress(kCheckinStatKey, true);
    const QString token = users->user() ? users->user()->token : QString();
    std::optional<Json> data;
    try {
        data = co_await requestCheckin(*api, token, true);
    } catch (...) {
        // Quietly: the next trigger asks again.
    }
    // Reached after success and failure alike, as the catch swallows everything; otherwise the key
    // would stay marked as running.
    api->setFetchInProgress(kCheckinStatKey, false);
    if (!data)
        co_return;
    api->markFetched(kCheckinStatKey);
    if (!users)
        co_return;
    applyCheckinStatus(*users, *data);
    users->notifyListeners();
}

QCoro::Task<void> checkInAndRefresh(UserModel &users, UserModelErrorHandler onFailure,
                                    std::function<void(const Json &data)> onSuccess)
{
    QPointer<UserModel> self(&users);
    const QString token = users.user() ? users.user()->token : QString();
    const std::shared_ptr<ApiClient> api = ApiClient::shared();
    std::optional<Json> data;
    std::exception_ptr failure;
    try {
        if (!api)
            throw UserModelError();
        data = co_await requestCheckin(*api, token);
    } catch (...) {
        // Handled below rather than here, because the model may have gone during the wait; in that
        // case neither callback is called.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleUserModelError(*self, failure, onFailure);
        co_return;
    }
    // Copied into the callback, together with onSuccess, because it runs only when the refresh is
    // done.
    const Json checkedIn = *data;
    RefreshUserOptions refresh;
    refresh.onDone = [onSuccess, checkedIn](const RefreshDoneValue &) {
        if (onSuccess)
            onSuccess(checkedIn);
    };
    refresh.onError = std::move(onFailure);
    co_await self->refreshUserStatus(std::move(refresh));
}

} // namespace corvalen::app

/*
 * Requests a user's accesses from the service and turns the reply into two sorted lists and two
 * account flags, with a separate query for a single order. loadAccesses goes through
 * fetchUserAccesses, fills the lists, writes the matching access and the flags to the user model,
 * then tells its own listeners. queryOrder goes through fetchOrderAccess and returns its result
 * without storing it. Both catch what is thrown and pass it to handleAccessModelError after the
 * try block. The model can be destroyed while a request is suspended, so both hold a QPointer to
 * it and test that before they touch a member again.
 */
#include "app/plans/state/accessmodel.h"

#include <algorithm>
#include <stdexcept>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/modelerror_p.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

AccessModel::AccessModel(QObject *parent)
    : toolkit::Model(parent)
    , m_api(ApiClient::shared())
{}

void handleAccessModelError(AccessModel &model, std::exception_ptr error, bool notify,
                            const UserModelErrorHandler &onError)
{
    detail::handlePlansModelError(model, std::move(error), onError, notify);
}

int sortAccessesByPayTime(const AccessRecord &a, const AccessRecord &b)
{
    if (!a.payTime)
        return 1;
    if (!b.payTime)
        return -1;
    if (*b.payTime == *a.payTime)
        return 0;
    return *b.payTime < *a.payTime ? -1 : 1;
}

QCoro::Task<Json> fetchUserAccesses(ApiClient &api, QString token,
                                    std::optional<std::chrono::milliseconds> timeout)
{
    ApiRequestOptions options;
    options.params = Json{{"token", token.toStdString()}};
    options.timeout = timeout;
    co_return co_await callEndpoint(api, endpoints::kUserAccessGet, std::move(options),
                                    EndpointReply::Status);
}

QCoro::Task<Json> fetchOrderAccess(ApiClient &api, QString oid, bool includeUpgrade, QString token)
{
    Json params{{"oid", oid.toStdString()}, {"token", token.toStdString()}};
    if (includeUpgrade)
        params["include_upgrade_access"] = "true";
    ApiRequestOptions options;
    options.params = std::move(params);
    co_return co_await callEndpoint(api, endpoints::kAccessGet, std::move(options),
                                    EndpointReply::Status);
}

QCoro::Task<void> AccessModel::loadAccesses(QString token,
                                            std::optional<std::chrono::milliseconds> timeLimit)
{
    if (m_busy)
        co_return;
    QPointer self(this);
    // Set before the request suspends, so a second call made in the meantime leaves at the test
    // above.
    m_busy = true;
    // Held until m_busy has been cleared, so a load started from a listener that hears of the
    // failure is not turned away as a repeat.
    std::exception_ptr failure;
    try {
        if (!m_api)
            throw std::runtime_error("");
        Json data = co_await fetchUserAccesses(*m_api, token, timeLimit);
        if (!self)
            co_return;
        // Without a user model there is nobody to keep the plan access and the flags on:
        // the lists stay as they were rather than being emptied for nothing.
        UserModel *users = userModel();
        if (!users)
            throw std::runtime_error("");
        m_lastResponse = data;
        m_enabled.clear();
        m_disabled.clear();

        bool neverPurchased = true;
        std::optional<bool> newUser;
        if (!users->user() || !users->user()->init)
            newUser = false;
        // A reply without an "accesses" array is no failure: both lists stay empty and the two
        // flags keep their earlier values.
        const auto list = data.find("accesses");
        if (list != data.end() && list->is_array()) {
            for (const Json &item : *list) {
                if (!item.is_object())
                    continue;
                AccessRecord access = accessFromJson(item);
                const bool enabled = access.state == QStringLiteral("enable");
                // A record in any other state is skipped whole: it enters neither list, does not
                // count as a purchase and does not affect newUser.
                if (!enabled && access.state != QStringLiteral("disable"))
                    continue;
                if (access.rmb > 0)
                    neverPurchased = false;
                // newUser has three states: unset until the first counted access, true when that
                // one qualifies, false for good after that. A second counted access therefore ends
                // it, whatever its order or payment time.
                if (newUser == true) {
                    newUser = false; // a second counted access
                } else if (!newUser) {
                    // Reached only while newUser is unset, which the test before the loop rules
                    // out without a user or its init, so both can be dereferenced. The division
                    // drops the milliseconds: a payment 1999 ms after init gives 1 and may still
                    // qualify, one 2000 ms after gives 2 and does not.
                    const auto &user = users->user();
                    if (!access.payTime)
                        newUser = false;
                    else if (user->init->msecsTo(*access.payTime) / 1000 > 1)
                        newUser = false;
                    else
                        newUser = access.oid && access.oid == user->oid;
                }
                (enabled ? m_enabled : m_disabled).append(access);
                const auto &user = users->user();
                if (user && access.oid && access.oid == user->oid) {
                    // Read before setPlanAccess, so that the comparison below is with the earlier
                    // link. Without an earlier plan access it is empty, which differs from any
                    // link and so notifies.
                    const std::optional<qint64> kept =
                        user->planAccess ? std::optional<qint64>(user->planAccess->link)
                                         : std::nullopt;
                    users->setPlanAccess(access);
                    // The account menu shows the devices against this allowance.
                    if (kept != access.link)
                        users->notifyListeners();
                }
            }
        }
        if (!m_enabled.isEmpty() || !m_disabled.isEmpty()) {
            m_userNeverPurchased = neverPurchased;
            users->setUserNeverPurchased(neverPurchased);
            if (newUser) {
                m_isNewUser = *newUser;
                users->setIsNewUser(*newUser);
            }
        }
        // Two records without a payment time compare as 1 both ways, so neither counts as less;
        // the stable sort then leaves them in the order of the reply, behind the dated ones.
        const auto newestFirst = [](const AccessRecord &a, const AccessRecord &b) {
            return sortAccessesByPayTime(a, b) < 0;
        };
        std::stable_sort(m_enabled.begin(), m_enabled.end(), newestFirst);
        std::stable_sort(m_disabled.begin(), m_disabled.end(), newestFirst);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested again because a request that throws skips the test inside the try block, and m_busy
    // belongs to the model.
    if (!self)
        co_return;
    m_busy = false;
    if (failure) {
        handleAccessModelError(*this, failure, true);
        co_return;
    }
    notifyListeners();
}

QCoro::Task<QHash<QString, AccessRecord>> AccessModel::queryOrder(QString oid, QString token,
                                                                  bool includeUpgrade)
{
    QPointer self(this);
    QHash<QString, AccessRecord> found;
    std::exception_ptr failure;
    try {
        if (!m_api)
            throw std::runtime_error("");
        const Json data = co_await fetchOrderAccess(*m_api, oid, includeUpgrade, token);
        // A missing or non-object entry is left out, so an empty map can also come from a
        // successful reply; callers have to look for the key they need.
        const auto order = data.find("access");
        if (order != data.end() && order->is_object())
            found.insert(QStringLiteral("order"), accessFromJson(*order));
        const auto upgrade = data.find("upgrade_access");
        if (upgrade != data.end() && upgrade->is_object())
            found.insert(QStringLiteral("upgrade"), accessFromJson(*upgrade));
    } catch (...) {
        failure = std::current_exception();
    }
    // The success path uses nothing but locals, so only the error handling needs the model to be
    // alive still.
    if (failure) {
        if (self)
            handleAccessModelError(*this, failure, false);
        co_return {};
    }
    co_return found;
}

void AccessModel::clear()
{
    m_lastResponse = Json::object();
    m_enabled.clear();
    m_disabled.clear();
    m_userNeverPurchased = false;
    m_isNewUser = false;
}

void resetAccessModel(AccessModel &model)
{
    model.clear();
}

std::optional<AccessRecord> AccessModel::findAccess(const QString &oid) const
{
    // An access without an oid matches nothing, not even an empty `oid`. The result is a copy and
    // stays valid when a later load replaces the lists.
    for (const QList<AccessRecord> *list : {&m_enabled, &m_disabled})
        for (const AccessRecord &access : *list)
            if (access.oid == oid)
                return access;
    return std::nullopt;
}

void AccessModel::setUserModel(UserModel *model)
{
    m_userModel = model;
}

UserModel *AccessModel::userModel() const
{
    // The QPointer reads as null once the model that was set is destroyed, and the lookup then
    // falls back to the locator.
    if (m_userModel)
        return m_userModel;
    return toolkit::ServiceLocator::instance().maybeGet<UserModel>().get();
}

} // namespace corvalen::app

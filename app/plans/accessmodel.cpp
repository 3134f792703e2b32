/*
 * Loads the user's accesses from the server, sorts them into an enabled and a disabled list and
 * derives purchase facts that it stores both here and on the user model. A load runs in one pass
 * over the reply: each counted access updates the flags, joins its list and, if it is the user's
 * current one, becomes the plan access on the user record. m_busy keeps loads from overlapping and
 * is released before listeners or the failure handling run.
 */
#include "app/plans/accessmodel.h"

#include <algorithm>
#include <stdexcept>

#include "app/account/usermodel.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/shell/routes.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// A failure of the model's requests: a revoked sign-in goes to the account's handling
// (only a screen tree can show its dialog); anything else tells the listeners.
void handleAccessModelError(AccessModel &model, std::exception_ptr failure)
{
    const QString message = endpointFailureMessage(failure);
    if (isRevokedSignInMessage(message)) {
        // Without a screen tree a revoked sign-in is dropped here, and listeners are not told in
        // either case.
        const auto &hasContext = RemoteConfig::shared().hooks().hasNavigatorContext;
        if (hasContext && hasContext())
            handleRevokedSignIn(message);
        return;
    }
    model.notifyListeners();
}

} // namespace

AccessModel::AccessModel(QObject *parent) : toolkit::Model(parent), m_api(ApiClient::shared()) {}

bool paidLater(const AccessRecord &a, const AccessRecord &b)
{
    // Two accesses without a payment time compare as equal, as std::stable_sort requires, and so
    // keep the order of the reply.
    if (!a.payTime)
        return false;
    if (!b.payTime)
        return true;
    return *a.payTime > *b.payTime;
}

QCoro::Task<void> AccessModel::loadAccesses(QString token, std::optional<std::chrono::milliseconds> timeLimit)
{
    if (m_busy)
        co_return;
    // The model can be destroyed while the request waits, so `self` is checked before members are
    // touched again.
    QPointer self(this);
    m_busy = true;
    std::exception_ptr failure;
    try {
        if (!m_api)
            throw std::runtime_error("");
        ApiRequestOptions options;
        options.params = Json{{"token", token.toStdString()}};
        options.timeout = timeLimit;
        Json data = co_await callEndpoint(*m_api, endpoints::kUserAccessGet, std::move(options), EndpointReply::Status);
        if (!self)
            co_return;
        m_lastResponse = data;
        // Cleared only once a reply is there: a failed request leaves the former lists in place.
        m_enabled.clear();
        m_disabled.clear();
        UserModel *users = userModel();
        if (!users)
            throw std::runtime_error("");

        bool neverPurchased = true;
        // Empty means no access has been counted yet. The first one decides true or false, a
        // second turns true into false, and false is final. Starting at false without an init time
        // also protects the use of user->init below.
        std::optional<bool> newUser;
        if (!users->user() || !users->user()->init)
            newUser = false;
        const auto list = data.find("accesses");
        if (list != data.end() && list->is_array()) {
            for (const Json &item : *list) {
                if (!item.is_object())
                    continue;
                AccessRecord access = accessFromJson(item);
                const bool enabled = access.state == QStringLiteral("enable");
                if (!enabled && access.state != QStringLiteral("disable"))
                    continue;
                if (access.rmb > 0)
                    neverPurchased = false;
                if (newUser == true) {
                    newUser = false; // a second counted access
                } else if (!newUser) {
                    // Whole seconds are compared: a payment 1999 ms after init gives 1 and still
                    // passes, 2000 ms gives 2 and does not.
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
                    // Read before setPlanAccess replaces it. No former plan access differs from
                    // every number, so the first one notifies even with a link of 0.
                    const std::optional<qint64> kept = user->planAccess
                                                           ? std::optional<qint64>(user->planAccess->link)
                                                           : std::nullopt;
                    users->setPlanAccess(access);
                    // The account menu shows the devices against this allowance.
                    if (kept != access.link)
                        users->notifyListeners();
                }
            }
        }
        // With no access counted, the flags keep their former values here and on the user model.
        if (!m_enabled.isEmpty() || !m_disabled.isEmpty()) {
            m_userNeverPurchased = neverPurchased;
            users->setUserNeverPurchased(neverPurchased);
            if (newUser) {
                m_isNewUser = *newUser;
                users->setIsNewUser(*newUser);
            }
        }
        std::stable_sort(m_enabled.begin(), m_enabled.end(), &paidLater);
        std::stable_sort(m_disabled.begin(), m_disabled.end(), &paidLater);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_busy = false;
    if (failure) {
        handleAccessModelError(*this, failure);
        co_return;
    }
    notifyListeners();
}

void AccessModel::clear()
{
    // Only this model's copies are reset; the flags written to the user model stay as they are.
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
    // The QPointer turns null when the set model is destroyed, and the lookup then falls back to
    // the screen tree.
    if (m_userModel)
        return m_userModel;
    return toolkit::readModel<UserModel>(navigatorKey().currentContext());
}

} // namespace corvalen::app

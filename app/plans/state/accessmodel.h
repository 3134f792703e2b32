#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/planaccess.h"
#include "app/foundation/records.h"
#include "app/service/usermodelerror.h"
#include "toolkit/model/model.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The app-wide model of the user's accesses (orders), created at the app root's first
// lookup. loadAccesses fills the "enable" and "disable" lists, newest payment first, keeps
// the user's current plan access on the user record and derives the account's
// "userNeverPurchased" and "isNewUser" flags. Main thread only.
class AccessModel final : public toolkit::Model, public PlanAccessSource {
    Q_OBJECT
public:
    explicit AccessModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AccessModel)

    bool busy() const { return m_busy; }
    const std::shared_ptr<ApiClient> &api() const { return m_api; }
    const nlohmann::ordered_json &lastResponse() const { return m_lastResponse; }
    const QList<AccessRecord> &enabled() const { return m_enabled; }
    const QList<AccessRecord> &disabled() const { return m_disabled; }
    // What the last load that counted an access derived (false before one).
    bool userNeverPurchased() const { return m_userNeverPurchased; }
    bool isNewUser() const { return m_isNewUser; }

    // Requests the accesses of `token`; a call while one runs returns at once. Failures go
    // to handleAccessModelError (listeners told); they never reach the caller. A load that
    // finds no user model fails before it touches the lists.
    QCoro::Task<void> loadAccesses(QString token,
                                   std::optional<std::chrono::milliseconds> timeLimit = {});
    // The order `oid` under "order" and, when asked and the service has one, its upgrade
    // order under "upgrade"; an empty map after a failure (handled without notifying).
    // Neither reads nor sets busy.
    QCoro::Task<QHash<QString, AccessRecord>> queryOrder(QString oid, QString token,
                                                         bool includeUpgrade = false);
    // Empties the last response, both lists and the derived flags; no notification; busy
    // keeps its value.
    void clear();
    // The first enabled access with `oid`, else the first disabled one.
    std::optional<AccessRecord> findAccess(const QString &oid) const override;

    // The user model the load reads and updates; without one set, the service locator's.
    void setUserModel(UserModel *model);
    UserModel *userModel() const;

private:
    bool m_busy = false;
    std::shared_ptr<ApiClient> m_api;
    nlohmann::ordered_json m_lastResponse = nlohmann::ordered_json::object();
    QList<AccessRecord> m_enabled;
    QList<AccessRecord> m_disabled;
    bool m_userNeverPurchased = false;
    bool m_isNewUser = false;
    QPointer<UserModel> m_userModel;
};

// What a sign-out does to the model: clear().
void resetAccessModel(AccessModel &model);

// The end of a failed access request. A failure without a message becomes a UserModelError
// with the "unexpected_error" text. "invalid token" and "invalid user" go, while a screen
// tree exists, to the revoked sign-in handling (which decides whether onError hears of
// it), else nowhere; anything else goes to onError, then the listeners are told when
// `notify` is set.
void handleAccessModelError(AccessModel &model, std::exception_ptr error, bool notify = true,
                            const UserModelErrorHandler &onError = {});

// Newest payment first: -1 when a sorts before b, 1 after, 0 for the same payment time.
// A record without payment time sorts after any other (two such compare as 1).
int sortAccessesByPayTime(const AccessRecord &a, const AccessRecord &b);

// The accesses request: the reply's "data" when its "status" is "ok".
QCoro::Task<nlohmann::ordered_json>
fetchUserAccesses(ApiClient &api, QString token,
                  std::optional<std::chrono::milliseconds> timeout = {});
// The order request: "oid", "token", and "include_upgrade_access" "true" when asked.
QCoro::Task<nlohmann::ordered_json> fetchOrderAccess(ApiClient &api, QString oid,
                                                     bool includeUpgrade, QString token);

} // namespace corvalen::app

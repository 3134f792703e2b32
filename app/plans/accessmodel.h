#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "toolkit/ui/model.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The app-wide model of the user's accesses (orders), created at the app root's first
// lookup. loadAccesses fills the "enable" and "disable" lists, newest payment first, keeps
// the user's current plan access on the user record and derives the account's
// "userNeverPurchased" and "isNewUser" flags. Main thread only.
class AccessModel final : public toolkit::Model {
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
    // to the revoked sign-in handling or notify listeners; they never reach the caller.
    QCoro::Task<void> loadAccesses(QString token, std::optional<std::chrono::milliseconds> timeLimit = {});
    // Empties the last response, both lists and the derived flags; no notification.
    void clear();
    // The first enabled access with `oid`, else the first disabled one.
    std::optional<AccessRecord> findAccess(const QString &oid) const;

    // The user model the load reads and updates; without one set, the one the screen tree
    // provides (through the root navigator's context).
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

// Newest payment first; accesses without a payment time last.
bool paidLater(const AccessRecord &a, const AccessRecord &b);

} // namespace corvalen::app

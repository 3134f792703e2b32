#pragma once

#include <exception>
#include <memory>

#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include "toolkit/ui/model.h"

namespace corvalen::app {

class ApiClient;

// The app-wide plan model, created at the app root's first lookup: two busy flags false,
// the shared API client, an empty last response, three empty plan lists (regular, VIP,
// bought with points) and no responses by key. The plans feature fills it.
class StoreModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit StoreModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(StoreModel)

    bool loadingPlans() const { return m_loadingPlans; }
    bool paying() const { return m_paying; }
    const std::shared_ptr<ApiClient> &api() const { return m_api; }
    const QVariantMap &lastResponse() const { return m_lastResponse; }
    const QVariantList &regularPlans() const { return m_regular; }
    const QVariantList &vipPlans() const { return m_vip; }
    const QVariantList &pointPlans() const { return m_points; }
    const QHash<QString, QVariantMap> &responsesByKey() const { return m_byKey; }
    // Replaces the three plan lists and notifies.
    void setPlans(QVariantList regular, QVariantList vip, QVariantList points);
    // Empties the last response, the plan lists and the responses by key and lowers both
    // busy flags; no notification.
    void clear();

private:
    bool m_loadingPlans = false;
    bool m_paying = false;
    std::shared_ptr<ApiClient> m_api;
    QVariantMap m_lastResponse;
    QVariantList m_regular;
    QVariantList m_vip;
    QVariantList m_points;
    QHash<QString, QVariantMap> m_byKey;
};

// What a sign-out does to the model: clear().
void resetStoreModel(StoreModel &model);

// The end of a failed plan request: a revoked sign-in goes to the account's handling (only
// while a screen tree can show its dialog); anything else tells the model's listeners.
void handleStoreModelError(StoreModel &model, std::exception_ptr failure);

} // namespace corvalen::app

#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "app/service/usermodelerror.h"
#include "toolkit/model/model.h"

namespace corvalen::app {

class ApiClient;

// What loadPlans hands to onLoaded: the point plans, then the regular, then the VIP plans.
using PlansLoadedHandler = std::function<void(const QList<PlanPrice> &plans)>;

// The app-wide plan model, created at the app root's first lookup: two busy flags false,
// the shared API client, an empty last response, three empty plan lists (regular, VIP,
// bought with points) and no responses by key. Each list is kept in comparePlans order.
// Main thread only.
class StoreModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit StoreModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(StoreModel)

    bool loadingPlans() const { return m_loadingPlans; }
    bool paying() const { return m_paying; }
    void setPaying(bool paying) { m_paying = paying; }
    const std::shared_ptr<ApiClient> &api() const { return m_api; }
    const nlohmann::ordered_json &lastResponse() const { return m_lastResponse; }
    const QList<PlanPrice> &regularPlans() const { return m_regular; }
    const QList<PlanPrice> &vipPlans() const { return m_vip; }
    const QList<PlanPrice> &pointPlans() const { return m_points; }
    QHash<QString, QVariantMap> &responsesByKey() { return m_byKey; }
    const QHash<QString, QVariantMap> &responsesByKey() const { return m_byKey; }

    // Loads the plans of `kind` ("buy", "point", or "" for all; anything else is "buy")
    // unless one of that kind is in progress or, with `maxAge`, one was fetched within it in
    // the current language. A "buy" load refills the regular and VIP lists, a "point" load
    // the point list, "" all three; a point-method plan always lands in the point list.
    // On success onLoaded gets every list (point, regular, VIP) and the listeners are told;
    // when the language changed meanwhile, a second load in the new language follows and
    // only that one tells them. Failures go to handleStoreModelError without notifying.
    // Never throws.
    QCoro::Task<void> loadPlans(QString kind, QString token, PlansLoadedHandler onLoaded = {},
                                UserModelErrorHandler onError = {},
                                std::optional<std::chrono::milliseconds> maxAge = std::nullopt);

    // Replaces the three plan lists (each then sorted) and notifies.
    void setPlans(QList<PlanPrice> regular, QList<PlanPrice> vip, QList<PlanPrice> points);
    // Empties the last response, the plan lists and the responses by key; the busy flags
    // keep their values; no notification.
    void clear();

private:
    bool m_loadingPlans = false;
    bool m_paying = false;
    std::shared_ptr<ApiClient> m_api;
    nlohmann::ordered_json m_lastResponse = nlohmann::ordered_json::object();
    QList<PlanPrice> m_regular;
    QList<PlanPrice> m_vip;
    QList<PlanPrice> m_points;
    QHash<QString, QVariantMap> m_byKey;
};

// What a sign-out does to the model: clear(), and the plan fetch stamps of every language
// are forgotten so that the next load of each kind fetches.
void resetStoreModel(StoreModel &model);

// The end of a failed store request. A failure without a message becomes a UserModelError
// with the "unexpected_error" text. "invalid token" and "invalid user" go, while a screen
// tree exists, to the revoked sign-in handling, else nowhere; anything else goes to onError,
// then the listeners are told when `notify` is set.
void handleStoreModelError(StoreModel &model, std::exception_ptr failure,
                           const UserModelErrorHandler &onError = {}, bool notify = true);

// The order within a plan list: weight ascending, then the dearer "rmb" price, then the
// larger pid (one that is not a whole number counts as 0). Negative when a comes first,
// positive when b does, 0 when equal on all three.
int comparePlans(const PlanPrice &a, const PlanPrice &b);

// The plan request: "method" (the kind) and "token"; the reply's "data" when its "status"
// is "ok", else a refusal with its "reason".
QCoro::Task<nlohmann::ordered_json> fetchPlans(ApiClient &api, QString kind, QString token);

} // namespace corvalen::app

/*
 * Loads the store's plans and keeps them in three sorted lists. loadPlans reduces the kind to "",
 * "buy" or "point", asks the shared client whether a fetch is due, marks it in progress, then
 * refills the lists that the kind covers and sorts them. The kind is also the suffix of the fetch
 * stamp and of the progress key, so loadPlans and resetStoreModel must agree on it. A failure is
 * held until the progress marks are cleared and then goes to handleStoreModelError.
 */
#include "app/plans/state/storemodel.h"

#include <algorithm>
#include <stdexcept>

#include <QPointer>

#include "app/foundation/buildvalues.h"
#include "app/plans/state/modelerror_p.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kPlansFetchKey = QStringLiteral("plans");

QString storePlanKind(const QString &kind)
{
    if (kind.isEmpty() || kind == QLatin1String("point"))
        return kind;
    return QStringLiteral("buy");
}

qint64 storePidValue(const PlanPrice &plan)
{
    if (!plan.pid)
        return 0;
    bool ok = false;
    const qint64 value = plan.pid->toLongLong(&ok);
    return ok ? value : 0;
}

void sortStorePlans(QList<PlanPrice> &plans)
{
    // Plans that compare equal keep the order in which they were added.
    std::stable_sort(plans.begin(), plans.end(),
                     [](const PlanPrice &a, const PlanPrice &b) { return comparePlans(a, b) < 0; });
}

} // namespace

StoreModel::StoreModel(QObject *parent)
    : toolkit::Model(parent)
    , m_api(ApiClient::shared())
{}

int comparePlans(const PlanPrice &a, const PlanPrice &b)
{
    if (a.weight != b.weight)
        return a.weight < b.weight ? -1 : 1;
    if (a.rmb != b.rmb)
        return b.rmb < a.rmb ? -1 : 1;
    // Pids compare as numbers: with weight and price equal, "12" comes before "7", which a
    // descending text comparison would reverse.
    const qint64 pidA = storePidValue(a);
    const qint64 pidB = storePidValue(b);
    if (pidA != pidB)
        return pidB < pidA ? -1 : 1;
    return 0;
}

QCoro::Task<Json> fetchPlans(ApiClient &api, QString kind, QString token)
{
    ApiRequestOptions options;
    options.params = Json{{"method", kind.toStdString()}, {"token", token.toStdString()}};
    co_return co_await callEndpoint(api, endpoints::kPlanGet, std::move(options),
                                    EndpointReply::Status);
}

QCoro::Task<void> StoreModel::loadPlans(QString kind, QString token, PlansLoadedHandler onLoaded,
                                        UserModelErrorHandler onError,
                                        std::optional<std::chrono::milliseconds> maxAge)
{
    QPointer self(this);
    const QString language = currentLanguage();
    kind = storePlanKind(kind);
    // This copy keeps the client alive through the wait, so the progress mark can be cleared even
    // after the model and its m_api are gone.
    const std::shared_ptr<ApiClient> api = m_api;
    if (!api)
        co_return;
    FetchDueOptions due;
    due.keySuffix = kind;
    due.language = language;
    due.maxAge = maxAge;
    due.useServerStamp = false;
    if (!api->isFetchDue(kPlansFetchKey, due))
        co_return;

    const QString progressKey = kPlansFetchKey + kind;
    m_loadingPlans = true;
    api->setFetchInProgress(progressKey, true);
    std::exception_ptr failure;
    try {
        Json data = co_await fetchPlans(*api, kind, token);
        if (!self) {
            api->setFetchInProgress(progressKey, false);
            co_return;
        }
        m_lastResponse = data;
        // Stamped only once a reply is in: a request that throws leaves the earlier stamp as it
        // was.
        MarkFetchedOptions stamp;
        stamp.keySuffix = kind;
        api->markFetched(kPlansFetchKey, stamp);
        // A "buy" load passes only this test, a "point" load only the next, and "" passes both.
        // Clearing waits until the reply is in, so a failed request leaves the old lists.
        if (kind != QLatin1String("point")) {
            m_regular.clear();
            m_vip.clear();
        }
        if (kind != QLatin1String("buy"))
            m_points.clear();
        const auto prices = data.find("prices");
        // A reply without a "prices" array counts as a success with no plans; the lists cleared
        // above stay empty.
        if (prices != data.end() && prices->is_array()) {
            for (const Json &item : *prices) {
                if (!item.is_object())
                    throw std::runtime_error("");
                PlanPrice plan = planFromJson(item);
                if (plan.method == QLatin1String("point")) {
                    // A "buy" load keeps the point list; the same plan again replaces itself.
                    if (kind == QLatin1String("buy"))
                        m_points.removeIf([&plan](const PlanPrice &p) {
                            return p.id == plan.id && p.pid == plan.pid;
                        });
                    m_points.append(std::move(plan));
                } else if (plan.type == QLatin1String("vip"))
                    m_vip.append(std::move(plan));
                else
                    m_regular.append(std::move(plan));
            }
        }
        sortStorePlans(m_regular);
        sortStorePlans(m_vip);
        sortStorePlans(m_points);
        // The joined list is a temporary, so a handler must copy what it wants to keep. An
        // exception from the handler is treated as a failed load.
        if (onLoaded)
            onLoaded(m_points + m_regular + m_vip);
    } catch (...) {
        failure = std::current_exception();
    }
    api->setFetchInProgress(progressKey, false);
    if (!self)
        co_return;
    m_loadingPlans = false;
    if (failure) {
        handleStoreModelError(*this, failure, onError, false);
        co_return;
    }
    // onLoaded has already run for this reply and runs again after the reload, which passes no
    // maxAge so that a recent stamp does not hold it back.
    if (currentLanguage() == language) {
        notifyListeners();
        co_return;
    }
    // The names came in the old language: the load of the new one tells the listeners.
    co_await loadPlans(kind, token, std::move(onLoaded), std::move(onError));
}

void StoreModel::setPlans(QList<PlanPrice> regular, QList<PlanPrice> vip, QList<PlanPrice> points)
{
    m_regular = std::move(regular);
    m_vip = std::move(vip);
    m_points = std::move(points);
    sortStorePlans(m_regular);
    sortStorePlans(m_vip);
    sortStorePlans(m_points);
    notifyListeners();
}

void StoreModel::clear()
{
    m_lastResponse = Json::object();
    m_regular.clear();
    m_vip.clear();
    m_points.clear();
    m_byKey.clear();
}

void resetStoreModel(StoreModel &model)
{
    model.clear();
    if (!model.api())
        return;
    MarkFetchedOptions forget;
    forget.clear = true;
    // These are the suffixes storePlanKind can produce; a kind added there needs its entry here,
    // or its stamp outlives the reset.
    for (const char *kind : {"", "buy", "point"}) {
        forget.keySuffix = QString::fromLatin1(kind);
        model.api()->markFetched(kPlansFetchKey, forget);
    }
}

void handleStoreModelError(StoreModel &model, std::exception_ptr failure,
                           const UserModelErrorHandler &onError, bool notify)
{
    detail::handlePlansModelError(model, std::move(failure), onError, notify);
}

} // namespace corvalen::app

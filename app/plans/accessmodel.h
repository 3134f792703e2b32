#pragma once

#include <memory>

#include <QVariantList>
#include <QVariantMap>

#include "toolkit/ui/model.h"

namespace corvalen::app {

class ApiClient;

// The app-wide model of the user's accesses (orders), created at the app root's first
// lookup: not busy, the shared API client, an empty last response and empty "enable" and
// "disable" lists. The plans feature fills it. Main thread only.
class AccessModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit AccessModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AccessModel)

    bool busy() const { return m_busy; }
    const std::shared_ptr<ApiClient> &api() const { return m_api; }
    const QVariantMap &lastResponse() const { return m_lastResponse; }
    const QVariantList &enabled() const { return m_enabled; }
    const QVariantList &disabled() const { return m_disabled; }
    // Replaces both lists and notifies.
    void setAccesses(QVariantList enabled, QVariantList disabled);

private:
    bool m_busy = false;
    std::shared_ptr<ApiClient> m_api;
    QVariantMap m_lastResponse;
    QVariantList m_enabled;
    QVariantList m_disabled;
};

} // namespace corvalen::app

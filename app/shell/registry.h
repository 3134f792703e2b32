#pragma once

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/foundation/applog.h"
#include "app/foundation/appmessenger.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

class AnalyticsService;
class LogService;

// Fills the service locator in its fixed order (key-value store, package information,
// ApiClient, VpnService, AnalyticsService, secure key store, LogService), with the app
// support folder and the two logs before them, and completes when every registered
// service is ready. A second call in the same process reloads the key-value store.
QCoro::Task<void> registerServices();
QCoro::Task<void> registerKeyValueStore();

// registerServices gives up (AppError) when the services are not all ready by then.
inline constexpr std::chrono::milliseconds kServicesReadyLimit{30000};
void setServicesReadyLimitForTesting(std::chrono::milliseconds limit);

// Waits for the service's readiness, then writes "ir <marker>" to the production log.
template <typename T> QCoro::Task<void> waitServiceReady(QString marker)
{
    co_await toolkit::ServiceLocator::instance().isReady<T>();
    prodLog(QStringLiteral("ir ") + marker);
}

QCoro::Task<std::shared_ptr<AnalyticsService>> analyticsServiceFactory();
QCoro::Task<std::shared_ptr<LogService>> logServiceFactory();

} // namespace corvalen::app

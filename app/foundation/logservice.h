#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace corvalen::platform {
class OutsideLogService;
}

namespace corvalen::app {

// The client of the outside log service: per-report switches from the remote
// configuration and the token kept in the secure store. On this platform the outside
// service is inert. One object per process, found through the service locator. Main
// thread only; nothing here fails towards the caller.
class LogService final : public QObject {
    Q_OBJECT
public:
    explicit LogService(std::shared_ptr<platform::OutsideLogService> outside,
                        QObject *parent = nullptr);
    ~LogService() override;
    Q_DISABLE_COPY_MOVE(LogService)

    // Whether a report is on: a missing name counts as on; a present value is tested as a
    // switch ("true", "1", "on").
    bool isReportOn(const QString &reportName) const;
    const QVariantMap &logEventSwitches() const { return m_switches; }

    // Applies "new_relic_log_events" and "new_relic_token" of the remote configuration; a
    // changed token is stored under "newRelicToken" and starts the outside service with its
    // "macosToken". Any failure ends it silently.
    QCoro::Task<void> applyLogServiceConfig();
    // The same from given texts (the configuration values), for callers and tests.
    QCoro::Task<void> applyLogServiceConfig(QString eventsJson, QString tokenJson);

    void startLogService(const std::optional<QString> &token);
    // Callers check the report's switch first. Secrets are redacted.
    void reportToLogService(const QVariantMap &event);

private:
    std::shared_ptr<platform::OutsideLogService> m_outside;
    QVariantMap m_switches;
};

// Starts the outside service (failure ignored) and creates the client. Never throws.
std::shared_ptr<LogService> createLogService();

// The process-wide log context.
void addLogContext(const QVariantMap &entries);
const QVariantMap &logContext();
void clearLogContextForTesting();

// Called right before and after the app key or the language changes; nothing to do here.
void beforeAppIdentityChange();
void afterAppIdentityChange();

} // namespace corvalen::app

#pragma once

#include <QStringList>

#include "platform/analytics/analyticsrecorder.h"

namespace corvalen::platform {

// Test double: records every call; `failing` makes every call (and `failStart` only start)
// report failure, after recording it.
class FakeAnalyticsRecorder final : public AnalyticsRecorder {
public:
    struct Event {
        QString name;
        QVariantMap parameters;
        QVariantMap defaults; // the defaults in force when the event was logged
    };

    bool start(const AnalyticsOptions &options) override;
    bool logEvent(const QString &name, const QVariantMap &parameters) override;
    bool setDefaultEventParameters(const QVariantMap &parameters) override;
    bool setUserProperty(const QString &name, const QVariant &value) override;
    bool setUserId(const QString &id) override;
    bool setSessionTimeout(std::chrono::minutes timeout) override;

    bool failing = false;
    bool failStart = false;

    std::vector<AnalyticsOptions> starts;
    std::vector<Event> events;
    std::vector<QVariantMap> defaultCalls; // each call's map, as given
    QVariantMap defaults;
    std::vector<std::pair<QString, QVariant>> userPropertyCalls;
    QStringList userIds;
    std::vector<std::chrono::minutes> sessionTimeouts;
};

} // namespace corvalen::platform

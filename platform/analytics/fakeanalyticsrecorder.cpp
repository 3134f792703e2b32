/*
 * Keeps the arguments of every call in public containers and then answers from the failure flags,
 * so a test can inspect calls that reported failure too.
 */
#include "platform/analytics/fakeanalyticsrecorder.h"

namespace corvalen::platform {

bool FakeAnalyticsRecorder::start(const AnalyticsOptions &options)
{
    starts.push_back(options);
    return !(failing || failStart);
}

bool FakeAnalyticsRecorder::logEvent(const QString &name, const QVariantMap &parameters)
{
    // The defaults are copied into the event, so later changes to them leave recorded events as
    // they were.
    events.push_back({name, parameters, defaults});
    return !failing;
}

bool FakeAnalyticsRecorder::setDefaultEventParameters(const QVariantMap &parameters)
{
    defaultCalls.push_back(parameters);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        // With {a: 1} held, {a: null, b: 2} leaves {b: 2}, even when the call reports failure.
        if (it.value().isNull())
            defaults.remove(it.key());
        else
            defaults.insert(it.key(), it.value());
    }
    return !failing;
}

bool FakeAnalyticsRecorder::setUserProperty(const QString &name, const QVariant &value)
{
    userPropertyCalls.emplace_back(name, value);
    return !failing;
}

bool FakeAnalyticsRecorder::setUserId(const QString &id)
{
    userIds.append(id);
    return !failing;
}

bool FakeAnalyticsRecorder::setSessionTimeout(std::chrono::minutes timeout)
{
    sessionTimeouts.push_back(timeout);
    return !failing;
}

} // namespace corvalen::platform

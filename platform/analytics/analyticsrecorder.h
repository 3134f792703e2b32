#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace corvalen::platform {

// The analytics project's identifiers for one bundle id.
struct AnalyticsOptions {
    QString bundleId;
    QString apiKey;
    QString appId;
    QString senderId;
    QString projectId;
    QString storageBucket;
};

// The option rows from the setting "analytics_options" (a list of objects with "bundle_id",
// "api_key", "app_id", "sender_id", "project_id", "storage_bucket"); built in: one row per
// known bundle id with empty identifiers.
std::vector<AnalyticsOptions> analyticsOptionRows();
// The row of `bundleId`; an unknown bundle id takes the first row.
AnalyticsOptions analyticsOptionsFor(const QString &bundleId);

// The analytics service of the platform. Linux has none: the implementation records every
// event as one JSON line {"name", "parameters", "defaults"} in "analytics.jsonl" and sends
// nothing anywhere. Every call returns false when the platform failed; none throws.
// Main thread only; each call may do a small blocking file write.
class AnalyticsRecorder {
public:
    virtual ~AnalyticsRecorder() = default;

    virtual bool start(const AnalyticsOptions &options) = 0;
    // Parameters are already sanitised by the caller (texts, numbers).
    virtual bool logEvent(const QString &name, const QVariantMap &parameters) = 0;
    // Merged into the defaults sent with every later event; a null value removes the key.
    virtual bool setDefaultEventParameters(const QVariantMap &parameters) = 0;
    // A null value clears the property.
    virtual bool setUserProperty(const QString &name, const QVariant &value) = 0;
    virtual bool setUserId(const QString &id) = 0;
    // How long a pause may last before the next event starts a new session.
    virtual bool setSessionTimeout(std::chrono::minutes timeout) = 0;
};

// The one place the implementation is chosen: the file recorder writing into `directory`,
// unless a test installed another factory.
using AnalyticsRecorderFactory =
    std::function<std::shared_ptr<AnalyticsRecorder>(const QString &directory)>;
std::shared_ptr<AnalyticsRecorder> makeAnalyticsRecorder(const QString &directory);
// Tests: an empty factory restores the file recorder.
void setAnalyticsRecorderFactory(AnalyticsRecorderFactory factory);

inline constexpr char kAnalyticsFileName[] = "analytics.jsonl";
// The file is moved to "analytics.jsonl.1" (replacing an older one) before a line would
// take it past this size, so the two stay near 2 MB together.
inline constexpr qint64 kAnalyticsFileLimit = 1024 * 1024;

} // namespace corvalen::platform

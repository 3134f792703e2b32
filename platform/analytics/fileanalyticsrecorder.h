#pragma once

#include "platform/analytics/analyticsrecorder.h"

namespace corvalen::platform {

// Appends one compact JSON line per event to "<directory>/analytics.jsonl":
// {"name": ..., "parameters": {...}, "defaults": {...}}. User properties and the user id are
// kept in memory only. The file is opened for each line (append), so a crash loses nothing.
class FileAnalyticsRecorder final : public AnalyticsRecorder {
public:
    explicit FileAnalyticsRecorder(QString directory);

    bool start(const AnalyticsOptions &options) override;
    bool logEvent(const QString &name, const QVariantMap &parameters) override;
    bool setDefaultEventParameters(const QVariantMap &parameters) override;
    bool setUserProperty(const QString &name, const QVariant &value) override;
    bool setUserId(const QString &id) override;

    QString filePath() const;

private:
    QString m_directory;
    QVariantMap m_defaults;
    QVariantMap m_userProperties;
    QString m_userId;
    bool m_started = false;
};

} // namespace corvalen::platform

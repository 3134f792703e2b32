#pragma once

#include "platform/analytics/analyticsrecorder.h"

namespace corvalen::platform {

// Appends one compact JSON line per event to "<directory>/analytics.jsonl":
// {"name": ..., "parameters": {...}, "defaults": {...}}. User properties and the user id are
// kept in memory only, and so is the session time-out (nothing here groups sessions).
// The file is opened for each line (append), so a crash loses nothing; it is rotated at
// `rotateAt` bytes (one older file kept). Only a private folder of this user is written
// to, the file is 0600, and a symbolic link in its place is refused, never followed (said
// once on standard error); a refused line makes logEvent() return false.
class FileAnalyticsRecorder final : public AnalyticsRecorder {
public:
    explicit FileAnalyticsRecorder(QString directory, qint64 rotateAt = kAnalyticsFileLimit);

    bool start(const AnalyticsOptions &options) override;
    bool logEvent(const QString &name, const QVariantMap &parameters) override;
    bool setDefaultEventParameters(const QVariantMap &parameters) override;
    bool setUserProperty(const QString &name, const QVariant &value) override;
    bool setUserId(const QString &id) override;
    bool setSessionTimeout(std::chrono::minutes timeout) override;

    QString filePath() const;
    QString oldFilePath() const;
    std::chrono::minutes sessionTimeout() const { return m_sessionTimeout; }

private:
    bool appendLine(const QByteArray &bytes);
    void warnOnce(const QString &problem);

    QString m_directory;
    qint64 m_rotateAt;
    bool m_warned = false;
    QVariantMap m_defaults;
    QVariantMap m_userProperties;
    QString m_userId;
    std::chrono::minutes m_sessionTimeout{30};
    bool m_started = false;
};

} // namespace corvalen::platform

#pragma once

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace corvalen::platform {
class AnalyticsRecorder;
}

namespace corvalen::app {

enum class SanitizeMode {
    Default, // booleans as 1/0, texts cut to 100 characters, everything else kept
    Event,   // as Default, and every value that is neither text nor number becomes its text
             // form (an absent value the text "null", a list "[a, b]", a map "{k: v}")
};

inline constexpr int kMaxParameterLength = 100;

// Sanitises the map in place.
void sanitizeEventParameters(QVariantMap &parameters, SanitizeMode mode);
// The text form used for parameter values that are neither texts nor numbers.
QString parameterText(const QVariant &value);

// Analytics events, their default parameters and the user properties, recorded through
// the platform's analytics recorder. Secrets are redacted before anything is recorded.
// Every operation swallows every failure and returns at once. One object per process,
// found through the service locator. Main thread only.
class AnalyticsService final : public QObject {
    Q_OBJECT
public:
    explicit AnalyticsService(std::shared_ptr<platform::AnalyticsRecorder> recorder,
                              QObject *parent = nullptr);
    ~AnalyticsService() override;
    Q_DISABLE_COPY_MOVE(AnalyticsService)

    void logEvent(const QString &name, const QVariantMap &parameters = {});
    // Straight to the platform's analytics, as its own call takes it: lists and maps keep
    // their form and texts their length (secrets are still redacted).
    void logEventUnshortened(const QString &name, const QVariantMap &parameters);
    // Absent (null) values are kept as absent defaults.
    void setDefaultEventParameters(QVariantMap parameters);
    void setUserProperty(const QString &name, const QVariant &value);
    void setUserId(const QString &id);
    void setSessionTimeout(std::chrono::minutes timeout);

    const QVariantMap &defaultParameters() const { return m_defaults; }
    const QVariantMap &userProperties() const { return m_userProperties; }

private:
    std::shared_ptr<platform::AnalyticsRecorder> m_recorder;
    QVariantMap m_defaults;
    QVariantMap m_userProperties;
};

// Starts the platform's analytics once per process with the option row of `bundleId`; a
// failure leaves it not started (a later call tries again). Never throws.
void startAnalyticsSdkOnce(platform::AnalyticsRecorder &recorder, const QString &bundleId);
// Tests: forget that it was started.
void resetAnalyticsSdkForTesting();

// Creates the service over a recorder writing beside the log file, starts the platform's
// analytics for `bundleId`, and clears the user property "type". Never throws.
std::shared_ptr<AnalyticsService> createAnalyticsService(const QString &bundleId);

// Shortcuts through the service locator; they do nothing while the service is not there.
void logEvent(const QString &name, const QVariantMap &parameters = {});
void logEventUnshortened(const QString &name, const QVariantMap &parameters);
void setDefaultEventParameters(const QVariantMap &parameters);
void setUserProperty(const QString &name, const QVariant &value);
void setUserId(const QString &id);
void setAnalyticsSessionTimeout(std::chrono::minutes timeout);

// A followed state (language, routing mode, connection, country, host): sets the default
// parameter and the log context entry when the value changed, or when either lacks the key.
void followAnalyticsValue(const QString &key, const QVariant &value);

} // namespace corvalen::app

/*
 * Passes events, default parameters and user properties on to the platform recorder, keeping
 * copies of the last two. Events and defaults are first cleaned by redactSecrets and then by
 * sanitizeEventParameters, while the unshortened path only redacts. The free functions find the
 * registered service through the locator and drop the call when there is none.
 * followAnalyticsValue relies on the kept defaults to tell whether a value really changed.
 */
#include "app/foundation/analyticsservice.h"

#include <QDebug>

#include "app/foundation/applog.h"
#include "app/foundation/logservice.h"
#include "platform/analytics/analyticsrecorder.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

// Bool is not listed: sanitizeEventParameters has already turned booleans into integers when it
// asks.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// One flag for the whole process, not per service, so that a second service does not start the
// analytics again.
bool &sdkStarted()
{
    static bool started = false;
    return started;
}

std::shared_ptr<AnalyticsService> registeredService()
{
    return toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
}

} // namespace

// Works recursively, so nested lists and maps come out in full and texts inside them are not
// quoted. Map entries follow QVariantMap's key order: {b: true, a: [1, 2]} becomes "{a: [1, 2], b:
// true}".
QString parameterText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &item : value.toList())
            parts.append(parameterText(item));
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(it.key() + QStringLiteral(": ") + parameterText(it.value()));
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
        return value.toString();
    }
}

// The order of the steps matters. Booleans become 1 or 0 first, otherwise Event mode would turn
// them into "true" or "false". The cut comes last so that it also shortens text just made from a
// list or map: a list whose text form has 150 characters ends as its first 100. Only values
// change, so the iterator stays valid.
void sanitizeEventParameters(QVariantMap &parameters, SanitizeMode mode)
{
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        QVariant &value = it.value();
        if (value.metaType().id() == QMetaType::Bool)
            value = value.toBool() ? 1 : 0;
        if (mode == SanitizeMode::Event && value.metaType().id() != QMetaType::QString &&
            !isNumber(value))
            value = parameterText(value);
        if (value.metaType().id() == QMetaType::QString) {
            const QString text = value.toString();
            if (text.size() > kMaxParameterLength)
                value = text.left(kMaxParameterLength);
        }
    }
}

AnalyticsService::AnalyticsService(std::shared_ptr<platform::AnalyticsRecorder> recorder,
                                   QObject *parent)
    : QObject(parent)
    , m_recorder(std::move(recorder))
{}

AnalyticsService::~AnalyticsService() = default;

// Works on a redacted copy, so the caller's map is untouched. Without a recorder the event is
// dropped silently; a refusal is reported by event name only, never with the parameters.
void AnalyticsService::logEvent(const QString &name, const QVariantMap &parameters)
{
    try {
        QVariantMap sanitized = redactSecrets(QVariant(parameters)).toMap();
        sanitizeEventParameters(sanitized, SanitizeMode::Event);
        if (m_recorder && !m_recorder->logEvent(name, sanitized))
            qDebug("analytics: event %s not recorded", qPrintable(name));
    } catch (const std::exception &e) {
        qDebug("analytics: event %s failed: %s", qPrintable(name), e.what());
    }
}

// Skips sanitizeEventParameters altogether, so booleans also stay booleans here.
void AnalyticsService::logEventUnshortened(const QString &name, const QVariantMap &parameters)
{
    try {
        const QVariantMap redacted = redactSecrets(QVariant(parameters)).toMap();
        if (m_recorder && !m_recorder->logEvent(name, redacted))
            qDebug("analytics: event %s not recorded", qPrintable(name));
    } catch (const std::exception &e) {
        qDebug("analytics: event %s failed: %s", qPrintable(name), e.what());
    }
}

void AnalyticsService::setDefaultEventParameters(QVariantMap parameters)
{
    try {
        QVariantMap redacted = redactSecrets(QVariant(parameters)).toMap();
        // redactSecrets keeps absent values absent, so the keys stay as given.
        sanitizeEventParameters(redacted, SanitizeMode::Default);
        // Merges instead of replacing: keys missing from this call keep their earlier default. The
        // copy is updated before the recorder is called, so it holds the new values even when the
        // recorder is absent, refuses or throws.
        for (auto it = redacted.cbegin(); it != redacted.cend(); ++it)
            m_defaults.insert(it.key(), it.value());
        if (m_recorder && !m_recorder->setDefaultEventParameters(redacted))
            qDebug("analytics: default parameters not recorded");
    } catch (const std::exception &e) {
        qDebug("analytics: default parameters failed: %s", e.what());
    }
}

void AnalyticsService::setUserProperty(const QString &name, const QVariant &value)
{
    try {
        m_userProperties.insert(name, value);
        if (m_recorder && !m_recorder->setUserProperty(name, value))
            qDebug("analytics: user property %s not recorded", qPrintable(name));
    } catch (const std::exception &e) {
        qDebug("analytics: user property failed: %s", e.what());
    }
}

void AnalyticsService::setUserId(const QString &id)
{
    try {
        // The id is also kept among the user properties, under "uid", so userProperties() shows
        // it.
        m_userProperties.insert(QStringLiteral("uid"), id);
        if (m_recorder && !m_recorder->setUserId(id))
            qDebug("analytics: user id not recorded");
    } catch (const std::exception &e) {
        qDebug("analytics: user id failed: %s", e.what());
    }
}

void AnalyticsService::setSessionTimeout(std::chrono::minutes timeout)
{
    try {
        if (m_recorder && !m_recorder->setSessionTimeout(timeout))
            qDebug("analytics: session time-out not recorded");
    } catch (const std::exception &e) {
        qDebug("analytics: session time-out failed: %s", e.what());
    }
}

void startAnalyticsSdkOnce(platform::AnalyticsRecorder &recorder, const QString &bundleId)
{
    if (sdkStarted())
        return;
    try {
        // The flag is set only after a start that reports success, so both a false result and an
        // exception leave the next call free to try again.
        if (recorder.start(platform::analyticsOptionsFor(bundleId)))
            sdkStarted() = true;
    } catch (const std::exception &e) {
        qDebug("analytics: start failed: %s", e.what());
    }
}

void resetAnalyticsSdkForTesting()
{
    sdkStarted() = false;
}

std::shared_ptr<AnalyticsService> createAnalyticsService(const QString &bundleId)
{
    // Stays null when creation throws; the service is still built and then keeps its defaults and
    // properties without recording them. The analytics must be started before the recorder is
    // moved into the service.
    std::shared_ptr<platform::AnalyticsRecorder> recorder;
    try {
        recorder = platform::makeAnalyticsRecorder(appLogDir());
    } catch (const std::exception &e) {
        qDebug("analytics: no recorder: %s", e.what());
    }
    if (recorder)
        startAnalyticsSdkOnce(*recorder, bundleId);
    auto service = std::make_shared<AnalyticsService>(std::move(recorder));
    service->setUserProperty(QStringLiteral("type"), QVariant());
    return service;
}

void logEvent(const QString &name, const QVariantMap &parameters)
{
    if (auto service = registeredService())
        service->logEvent(name, parameters);
}

void logEventUnshortened(const QString &name, const QVariantMap &parameters)
{
    if (auto service = registeredService())
        service->logEventUnshortened(name, parameters);
}

void setDefaultEventParameters(const QVariantMap &parameters)
{
    if (auto service = registeredService())
        service->setDefaultEventParameters(parameters);
}

void setUserProperty(const QString &name, const QVariant &value)
{
    if (auto service = registeredService())
        service->setUserProperty(name, value);
}

void setUserId(const QString &id)
{
    if (auto service = registeredService())
        service->setUserId(id);
}

void setAnalyticsSessionTimeout(std::chrono::minutes timeout)
{
    if (auto service = registeredService())
        service->setSessionTimeout(timeout);
}

// Writes only when needed, since the followed states may be reported repeatedly. Without a service
// inDefaults is false, so the log context entry is written on every call.
void followAnalyticsValue(const QString &key, const QVariant &value)
{
    auto service = registeredService();
    const bool inDefaults = service && service->defaultParameters().contains(key);
    const bool inContext = logContext().contains(key);
    const QVariant previous =
        service ? service->defaultParameters().value(key) : logContext().value(key);
    QVariant sanitizedNew = value;
    // The defaults hold true as 1 and a 150-character text as its first 100 characters. Comparing
    // the raw value would find a difference each time and defeat the early return.
    if (service) {
        // Compare with what the defaults would hold after sanitising.
        QVariantMap probe{{key, redactSecrets(value)}};
        sanitizeEventParameters(probe, SanitizeMode::Default);
        sanitizedNew = probe.value(key);
    }
    // Both places must already hold the key; if one was emptied meanwhile, an unchanged value
    // still has to be written again.
    if (inDefaults && inContext && previous == sanitizedNew)
        return;
    setDefaultEventParameters({{key, value}});
    addLogContext({{key, value}});
}

} // namespace corvalen::app

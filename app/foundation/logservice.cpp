/*
 * Passes reports, with secrets redacted, to an outside log service that may be absent, and applies
 * the remote configuration's switches and token to it. createLogService starts the service with an
 * empty token; applyLogServiceConfig starts it again when a token text differs from the one in the
 * secure store. The log context further down is a separate process-wide map that LogService does
 * not touch.
 */
#include "app/foundation/logservice.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "app/foundation/applog.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "platform/logservice/outsidelogservice.h"

namespace corvalen::app {

namespace {

QVariantMap &context()
{
    static QVariantMap map;
    return map;
}

const QString kTokenSecureKey = QStringLiteral("newRelicToken");

std::optional<QJsonObject> jsonObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

LogService::LogService(std::shared_ptr<platform::OutsideLogService> outside, QObject *parent)
    : QObject(parent)
    , m_outside(std::move(outside))
{}

LogService::~LogService() = default;

bool LogService::isReportOn(const QString &reportName) const
{
    const auto it = m_switches.constFind(reportName);
    return it == m_switches.cend() || isSwitchOn(it.value());
}

QCoro::Task<void> LogService::applyLogServiceConfig()
{
    const auto &config = remoteConfig();
    return applyLogServiceConfig(
        config.value(QStringLiteral("new_relic_log_events")),
        config.value(QStringLiteral("new_relic_token"), QStringLiteral("{}")));
}

// The texts are taken by value because the coroutine goes on after its caller has returned, when
// references might no longer be valid.
QCoro::Task<void> LogService::applyLogServiceConfig(QString eventsJson, QString tokenJson)
{
    // The object can be destroyed while the coroutine waits, so self is checked after each
    // co_await before members are used again.
    QPointer self(this);
    try {
        // The switches are replaced as a whole and before the token is looked at, so they apply
        // even if the token is unchanged. Unreadable text leaves the earlier switches in force.
        if (auto switches = jsonObject(eventsJson))
            m_switches = switches->toVariantMap();
        const std::optional<QString> stored = co_await readSecure(kTokenSecureKey);
        if (!self)
            co_return;
        if (tokenJson.isEmpty() || (stored && *stored == tokenJson))
            co_return;
        // Stored before it is parsed, so a malformed token text is tried once and then counts as
        // unchanged.
        co_await writeSecure(kTokenSecureKey, tokenJson);
        if (!self)
            co_return;
        const auto token = jsonObject(tokenJson);
        if (!token)
            co_return;
        const QJsonValue macos = token->value(QStringLiteral("macosToken"));
        startLogService(macos.isString() ? std::optional<QString>(macos.toString()) : std::nullopt);
    } catch (const std::exception &e) {
        qDebug("log service: configuration not applied: %s", e.what());
    }
}

void LogService::startLogService(const std::optional<QString> &token)
{
    if (m_outside && !m_outside->start(token.value_or(QString())))
        qDebug("log service: the outside service did not start");
}

void LogService::reportToLogService(const QVariantMap &event)
{
    if (m_outside && !m_outside->report(redactSecrets(QVariant(event)).toMap()))
        qDebug("log service: report not taken");
}

std::shared_ptr<LogService> createLogService()
{
    std::shared_ptr<platform::OutsideLogService> outside;
    try {
        outside = platform::makeOutsideLogService();
        if (outside && !outside->start(QString()))
            qDebug("log service: the outside service did not start");
    } catch (const std::exception &e) {
        // If making the service threw, the pointer stays null, which the methods above check for;
        // if only its start threw, the service is still handed over.
        qDebug("log service: no outside service: %s", e.what());
    }
    return std::make_shared<LogService>(std::move(outside));
}

void addLogContext(const QVariantMap &entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        context().insert(it.key(), it.value());
}

const QVariantMap &logContext()
{
    return context();
}

void clearLogContextForTesting()
{
    context().clear();
}

void beforeAppIdentityChange() {}

void afterAppIdentityChange() {}

} // namespace corvalen::app

#include "app/ui/externallinks.h"

#include <QWidget>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/appmessenger.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "platform/plugins/urllauncherplugin.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

std::chrono::milliseconds &urlLauncherTimeout()
{
    static std::chrono::milliseconds limit = kUrlLauncherTimeout;
    return limit;
}

// The link as an address, or an invalid QUrl for an empty or unparsable one.
QUrl linkAddress(const QString &link)
{
    if (link.isEmpty())
        return {};
    return QUrl(link);
}

// The launcher's bool answer; false for an error, a missing host or the time running out.
QCoro::Task<bool> askUrlLauncher(QString method, QUrl url,
                                 LaunchScope scope = LaunchScope::Launchable)
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return false;
    toolkit::MethodChannel channel(messenger,
                                   QLatin1String(platform::UrlLauncherPlugin::kChannelName));
    QVariantMap arguments{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}};
    if (scope == LaunchScope::AnyOutsideScheme)
        arguments.insert(QStringLiteral("anyScheme"), true);
    auto call = channel.invokeMethod(method, arguments);
    const auto response = co_await toolkit::withTimeout(std::move(call), urlLauncherTimeout());
    if (!response || !response->isSuccess() || response->value.typeId() != QMetaType::Bool)
        co_return false;
    co_return response->value.toBool();
}

} // namespace

void setUrlLauncherTimeoutForTesting(std::chrono::milliseconds limit)
{
    urlLauncherTimeout() = limit;
}

bool isLaunchableUrl(const QUrl &url)
{
    return platform::isLaunchableUrl(url);
}

bool isOutsideAddress(const QUrl &url)
{
    return platform::isOutsideAddress(url);
}

QString loggedLaunchUrl(const QUrl &url)
{
    QString text = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    const int port = url.port();
    if (port > 0 && port != 443 && port != 80)
        text += QLatin1Char(':') + QString::number(port);
    return text + url.path(QUrl::FullyEncoded);
}

QCoro::Task<bool> canOpenLink(QString link, bool filled)
{
    try {
        if (!filled)
            link = fillPlaceholders(link);
        const QUrl url = linkAddress(link);
        // The rule is also the host's; asking first would only add a round trip for the
        // route names and "#..." links that most menus hold.
        if (!url.isValid() || !isLaunchableUrl(url))
            co_return false;
        const bool launchable = co_await askUrlLauncher(QStringLiteral("canLaunch"), url);
        co_return launchable;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> launchUrlWithEvent(QString link, bool filled, QVariantMap eventParams,
                                     std::optional<QString> type, LaunchScope scope)
{
    try {
        if (!filled)
            link = fillPlaceholders(link);
        const QUrl url = linkAddress(link);
        // What the rule refuses is never launched, so nothing is logged as launched either.
        const bool inScope =
            scope == LaunchScope::AnyOutsideScheme ? isOutsideAddress(url) : isLaunchableUrl(url);
        if (!url.isValid() || !inScope)
            co_return false;
        // Started before the event is logged, as the launch does not wait for the log.
        auto launch = askUrlLauncher(QStringLiteral("launch"), url, scope);
        const QString name = type.value_or(QStringLiteral("launch_url"));
        if (!name.isEmpty()) {
            QVariantMap parameters{{QStringLiteral("url"), loggedLaunchUrl(url)}};
            parameters.insert(eventParams);
            logEvent(name, parameters);
        }
        const bool launched = co_await std::move(launch);
        if (!launched) {
            // The desktop answered: nothing here opens it. The user is told, not left
            // waiting for a window that never comes.
            LaunchFailures::instance().noteFailed(link);
            if (const QWidget *context = navigatorKey().currentContext())
                toolkit::showSnackBar(context, translate(QStringLiteral("link_open_failed")));
        }
        co_return launched;
    } catch (...) {
        co_return false;
    }
}

LaunchFailures &LaunchFailures::instance()
{
    static LaunchFailures failures;
    return failures;
}

void LaunchFailures::noteFailed(const QString &address)
{
    m_failed.insert(address);
    Q_EMIT failed(address);
}

} // namespace corvalen::app

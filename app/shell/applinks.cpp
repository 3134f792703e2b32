/*
 * Receives app links over two method channels and passes them to the app's navigation.
 * listenForDeepLinks binds the event handler, then asks for the launch link and stores it in
 * initialDeepLink(). A later link goes through answerAppLinkCall, which checks and acknowledges
 * it, to handleIncomingAppLink, which waits for the start-up before calling handleDeepLink.
 */
#include "app/shell/applinks.h"

#include <optional>

#include <QUrl>

#include "app/foundation/applog.h"
#include "app/shell/deeplink.h"
#include "app/shell/registry.h"
#include "app/shell/routes.h"
#include "platform/appframework/launchrequest.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"

namespace corvalen::app {

namespace {

constexpr char kAppLinkInitialMethod[] = "getInitialLink";
constexpr char kAppLinkOnLinkMethod[] = "onLink";

bool g_appLinksStarted = false;

// A link's query may carry personal values: the log names where it leads only.
QString appLinkForLog(const QString &link)
{
    return QUrl(link).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Takes the link by value because the task runs detached and outlives the caller's string.
QCoro::Task<void> handleIncomingAppLink(QString link)
{
    const bool started = co_await toolkit::withTimeout(startupDone().future(), kLinkStartupWait);
    if (!started) {
        debugLog(QStringLiteral("The start-up did not finish; app link dropped: ") +
                 appLinkForLog(link));
        co_return;
    }
    co_await handleDeepLink(std::move(link));
}

void answerAppLinkCall(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    if (call.method != QLatin1String(kAppLinkOnLinkMethod)) {
        result->notImplemented();
        return;
    }
    const QString link = call.arguments.toString();
    // The type is checked as well as the text, since toString() also converts other types, such as
    // the number 5 to "5".
    if (call.arguments.typeId() != QMetaType::QString || !platform::isAppLink(link)) {
        result->error(QStringLiteral("bad_args"), QStringLiteral("onLink takes one app link"));
        return;
    }
    // Answered before the link is handled, so the caller does not wait for the start-up.
    result->success();
    debugLog(QStringLiteral("App link received: ") + appLinkForLog(link));
    toolkit::spawn(handleIncomingAppLink(link));
}

} // namespace

QCoro::Task<void> listenForDeepLinks()
{
    // Every non-trivial local is constructed before the first co_return (GCC 12 destroys
    // them all there).
    toolkit::BinaryMessenger *messenger = appMessenger();
    std::optional<toolkit::MethodChannel> links;
    std::optional<toolkit::MethodResponse> response;
    QString link;
    if (!messenger)
        co_return;
    // Bound before the launch link is requested, so a link arriving during that wait already has a
    // handler.
    toolkit::MethodChannel(messenger, QLatin1String(kAppLinkEventsChannel))
        .setMethodCallHandler(&answerAppLinkCall);

    links.emplace(messenger, QLatin1String(kAppLinksChannel));
    response = co_await toolkit::withTimeout(
        links->invokeMethod(QLatin1String(kAppLinkInitialMethod)), kInitialLinkLimit);
    if (!response || !response->isSuccess()) {
        debugLog(QStringLiteral("The launch link is unknown: the app-link service did not answer"));
        co_return;
    }
    link = response->value.toString();
    // Any other answer leaves initialDeepLink() as it was.
    if (response->value.typeId() == QMetaType::QString && platform::isAppLink(link))
        initialDeepLink() = link;
}

void startAppLinks()
{
    if (g_appLinksStarted)
        return;
    // Set before the task starts, so a repeated call returns early even while the first is still
    // waiting.
    g_appLinksStarted = true;
    toolkit::spawn(listenForDeepLinks());
}

void resetAppLinksForTesting()
{
    g_appLinksStarted = false;
    initialDeepLink() = QStringLiteral("/");
    if (toolkit::BinaryMessenger *messenger = appMessenger())
        toolkit::MethodChannel(messenger, QLatin1String(kAppLinkEventsChannel))
            .setMethodCallHandler({});
}

} // namespace corvalen::app

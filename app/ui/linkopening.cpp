/*
 * Sends a link either out of the app or to a page inside it. Launching is tried first, and a link
 * that cannot be launched is handed to goToRoute() as a route name.
 */
#include "app/ui/linkopening.h"

#include <QPointer>
#include <QWidget>

#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/ui/gotoroute.h"

namespace corvalen::app {

QCoro::Task<bool> openLink(QString link, bool filled, QVariantMap eventParams,
                           std::optional<QString> type, const QWidget *context)
{
    // Held weakly because the widget may be destroyed while canOpenLink() is awaited.
    QPointer<const QWidget> given(context);
    const bool hadContext = context != nullptr;
    try {
        if (!filled)
            link = fillPlaceholders(link);
        const bool launchable = co_await canOpenLink(link, true);
        if (launchable) {
            // Launched, even when the desktop then refuses: the link was no route name.
            co_await launchUrlWithEvent(link, true, std::move(eventParams), std::move(type));
            co_return true;
        }
        if (link.isEmpty())
            co_return false;
        if (link.startsWith(QLatin1Char('#')))
            link.remove(0, 1);
        // hadContext tells a caller without a context from one whose widget has died: the latter
        // gets null here, not the root navigator's context.
        const QWidget *target = hadContext ? given.data() : navigatorKey().currentContext();
        GoToRouteOptions options;
        options.linkFallback = false;
        goToRoute(target, link, {}, options);
    } catch (...) {
    }
    co_return false;
}

} // namespace corvalen::app

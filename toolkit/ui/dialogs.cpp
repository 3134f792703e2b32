/*
 * Turns a set of dialog options into a route on a navigator, and the coroutine builds on that
 * plain call by waiting for the route's result.
 */
#include "toolkit/ui/dialogs.h"

#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::toolkit {

Route *openDialog(const QWidget *context, Page *content, DialogOptions options)
{
    Navigator *nav = Navigator::of(context, options.useRootNavigator);
    if (!nav) {
        // This call takes over the content even when it fails, so a caller must not touch the page
        // after a nullptr return.
        delete content;
        return nullptr;
    }
    RouteOptions o;
    o.name = options.name;
    o.kind = options.kind;
    o.barrierDismissible = options.barrierDismissible;
    o.barrierColor = options.barrierColor;
    o.maxWidth = options.maxWidth;
    o.overlayKind = options.overlayKind;
    return nav->pushRoute(content, o);
}

QCoro::Task<QVariant> showDialog(const QWidget *context, Page *content, DialogOptions options)
{
    Route *route = openDialog(context, content, std::move(options));
    if (!route)
        co_return QVariant();
    QCoro::Task<QVariant> done = route->waitForResult();
    QVariant value = co_await done;
    co_return value;
}

} // namespace corvalen::toolkit

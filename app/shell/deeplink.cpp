/*
 * Turns a link address into a path and a list of push values, then opens them on the root
 * navigator. handleDeepLink reads the address through parseDeepLink, applies the masking for
 * guests, moves the router to the target and last opens the push values over that page. While the
 * start-up is unfinished, the push values go to a spawned coroutine that waits for it. The
 * coroutines take their arguments by value and hold widgets and the router in QPointers, since
 * either may be gone after a co_await.
 */
#include "app/shell/deeplink.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include "app/account/state/usermodel.h"
#include "app/foundation/applog.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/versiontests.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/routes.h"
#include "app/ui/gotoroute.h"
#include "app/ui/linkopening.h"
#include "platform/appframework/launchrequest.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

const QStringList kDeepLinkOpenPrefixes = {QStringLiteral("open"), QStringLiteral("launch"),
                                           QStringLiteral("launchapp")};

// A URL parser takes the first segment of "corvalen://open/store" as a host, and lowers
// its case; read as "corvalen:///open/store" it stays a path segment as written.
QUrl deepLinkUrl(const QString &link)
{
    QString text = link.trimmed();
    const QString prefix = QLatin1String(platform::kAppLinkScheme) + QLatin1String("://");
    // Text without the app's own scheme, such as "/store", is left alone and parsed as a relative
    // address, which still has a path.
    if (text.startsWith(prefix, Qt::CaseInsensitive) && !text.startsWith(prefix + QLatin1Char('/')))
        text.insert(prefix.size(), QLatin1Char('/'));
    return QUrl(text);
}

QString deepLinkPath(const QUrl &url)
{
    // The encoded form keeps an escaped slash (%2F) inside its segment. Skipping empty parts folds
    // doubled and trailing slashes: "/open//store/" ends as "/store".
    QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // At most one prefix is dropped and its case must match: "/open/open/store" gives
    // "/open/store", while "/Open/store" stays whole.
    if (!segments.isEmpty() && kDeepLinkOpenPrefixes.contains(segments.first()))
        segments.removeFirst();
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

QString deepLinkParameter(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// The parameters given for one push value: "<value>-<name>=<text>".
QVariantMap deepLinkPushParams(const QUrlQuery &query, const QString &value)
{
    const QString prefix = value + QLatin1Char('-');
    QVariantMap params;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &[name, text] : items) {
        const QString key = name.mid(prefix.size());
        // The first of several equal names wins. The key cut off above is meaningful only once the
        // prefix is known to match, so both tests come before the insert.
        if (name.startsWith(prefix) && !params.contains(key))
            params.insert(key, text);
    }
    return params;
}

bool deepLinkMaskedForGuests(const QWidget *context)
{
    const RemoteConfig &config = RemoteConfig::shared();
    if (!config.regionMaskingOn() || config.anonymousStartPage().isEmpty())
        return false;
    // A missing user model counts as signed out, so the mask stays on when the state cannot be
    // read.
    const UserModel *users = toolkit::readModel<UserModel>(context);
    return !(users && isSignedIn(*users));
}

bool deepLinkIsWebAddress(const QString &text)
{
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A link comes from outside the app: its values are opened as they are written.
// The contact names stand for the links the configuration gives them, as in the menus.
QString deepLinkPushTarget(const QString &name)
{
    static const QStringList linkNames{
        QStringLiteral("liveChat"),       QStringLiteral("telegram"),
        QStringLiteral("telegramGroup"),  QStringLiteral("website"),
        QStringLiteral("featureRequest"), QStringLiteral("bugReport")};
    if (!linkNames.contains(name))
        return name;
    // The name goes through the menu builder as a bare item, and the "route" that comes back is
    // the configured link. An empty one leaves the name as it was.
    const QString route =
        buildMenuItem({{QStringLiteral("route"), name}}).value(QStringLiteral("route")).toString();
    return route.isEmpty() ? name : route;
}

QCoro::Task<void> openDeepLinkPushes(QList<DeepLinkPush> pushes)
{
    for (const DeepLinkPush &push : pushes) {
        // Looked up again for each value, because opening the previous one may have suspended for
        // long enough for the navigator to go. The remaining values are then dropped.
        QPointer<QWidget> context = navigatorKey().currentContext();
        if (!context)
            co_return;
        const QString name = deepLinkPushTarget(push.name);
        // The service's own link for a contact name is filled as the contact menu fills it;
        // an address written in the link itself stays as written.
        const bool configured = name != push.name;
        // Web addresses are caught here because goToRoute is called below without its link
        // fallback. The push parameters are not used for them.
        if (deepLinkIsWebAddress(name)) {
            co_await openLink(name, !configured, {}, QStringLiteral("launch_url_route"), context);
            continue;
        }
        goToRoute(context, name, push.params, {.linkFallback = false, .fromOutsideLink = true});
    }
    debugLog(QStringLiteral("App link push values done: %1").arg(pushes.size()));
}

QCoro::Task<void> openDeepLinkPushesAfterStartup(QList<DeepLinkPush> pushes)
{
    // False means the wait ran out; the values are then dropped, since opening them much later
    // would interrupt whatever the user is doing by then.
    const bool started =
        co_await toolkit::withTimeout(startupDone().future(), kDeepLinkStartupWait);
    if (!started) {
        debugLog(QStringLiteral("The start-up did not finish; the link's push values are dropped"));
        co_return;
    }
    co_await openDeepLinkPushes(std::move(pushes));
}

} // namespace

QString &initialDeepLink()
{
    static QString link = QStringLiteral("/");
    return link;
}

DeepLinkRequest parseDeepLink(const QString &link)
{
    QUrl url = deepLinkUrl(link);
    QUrlQuery query(url);
    // A missing fallback means "/", but an empty one ("fallback=") gives an invalid URL, so the
    // link itself is kept even outside its version range.
    const QString fallbackText = query.hasQueryItem(QStringLiteral("fallback"))
                                     ? deepLinkParameter(query, QStringLiteral("fallback"))
                                     : QStringLiteral("/");
    const QUrl fallback = deepLinkUrl(fallbackText);
    if (fallback.isValid() &&
        isOutsideVersionRange(deepLinkParameter(query, QStringLiteral("max_version")),
                              deepLinkParameter(query, QStringLiteral("min_version")))) {
        url = fallback;
        // The query is replaced together with the URL, so path and push values both come from the
        // fallback. The fallback's own version limits are not tested.
        query = QUrlQuery(url);
    }

    DeepLinkRequest request;
    request.path = deepLinkPath(url);
    if (url.hasQuery())
        request.query = QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    if (url.hasFragment())
        request.fragment = QLatin1Char('#') + url.fragment(QUrl::FullyEncoded);
    const QStringList values = query.allQueryItemValues(QStringLiteral("push"), QUrl::FullyDecoded);
    // "push=store&push=&push=news&store-type=vip" gives two entries: "store" with {"type": "vip"}
    // and "news" with no parameters.
    for (const QString &value : values) {
        if (!value.isEmpty())
            request.pushes.append({value, deepLinkPushParams(query, value)});
    }
    return request;
}

QCoro::Task<void> handleDeepLink(QString location, bool initial)
{
    // Every non-trivial local is constructed before the first co_return (GCC 12 destroys
    // them all there).
    QPointer<QWidget> context = navigatorKey().currentContext();
    QPointer<toolkit::Router> router = context ? toolkit::Router::of(context) : nullptr;
    DeepLinkRequest request = parseDeepLink(location);
    const bool masked = context && deepLinkMaskedForGuests(context);
    const bool onlyPushes = request.path == QLatin1String("/push") && !initial;
    const QVariant extra =
        initial ? QVariant(QVariantMap{{QStringLiteral("initialized"), true}}) : QVariant();
    QString path = request.path;
    QString target;
    if (!router)
        co_return;

    // Masking keeps guests on the start page: no path and no push value gets past it.
    if (masked)
        request.pushes.clear();
    // A masked "/push" link navigates too, so that a guest still ends on the start page.
    if (!onlyPushes || masked) {
        if (path == QLatin1String("/push") ||
            (initial && path == namedLocation(QStringLiteral("init"))))
            path = QStringLiteral("/");
        target = masked ? QString(QLatin1Char('/') + RemoteConfig::shared().anonymousStartPage())
                        : QString(path + request.query + request.fragment);
        // Going home first makes the second go() a real change of location. The router is checked
        // again after the pause because it may be destroyed meanwhile.
        if (router->location() == path && router->canPop()) {
            router->go(*namedLocation(QStringLiteral("home")), extra);
            co_await toolkit::sleepFor(kDeepLinkReopenDelay);
            if (!router)
                co_return;
        }
        router->go(target, extra);
        // Only the path is logged; the query may carry values that do not belong in a log.
        debugLog(QStringLiteral("App link opened ") + QUrl(target).path());
    }

    if (request.pushes.isEmpty())
        co_return;
    // The launch link is handled just before the start-up finishes; a push before that
    // would land on the start-up screen.
    if (!startupDone().isCompleted()) {
        // Spawned rather than awaited, so the launch link's handling completes without waiting for
        // the start-up.
        toolkit::spawn(openDeepLinkPushesAfterStartup(std::move(request.pushes)));
        co_return;
    }
    co_await openDeepLinkPushes(std::move(request.pushes));
}

} // namespace corvalen::app

#include "app/shell/deeplink.h"

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include <QCoro/QCoroTimer>

#include "app/account/usermodel.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/routes.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

const QStringList kOpenPrefixes = {QStringLiteral("open"), QStringLiteral("launch"), QStringLiteral("launchapp")};

QString linkPath(const QUrl &url)
{
    QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A custom-scheme link ("corvalen://open/store") carries its first segment as the host.
    if (!url.host().isEmpty() && !url.scheme().startsWith(QLatin1String("http")))
        segments.prepend(url.host());
    if (!segments.isEmpty() && kOpenPrefixes.contains(segments.first()))
        segments.removeFirst();
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

bool maskedForGuests(const QWidget *context)
{
    const RemoteConfig &config = RemoteConfig::shared();
    if (!config.regionMaskingOn() || config.anonymousStartPage().isEmpty())
        return false;
    const UserModel *users = toolkit::readModel<UserModel>(context);
    return !(users && isSignedIn(*users));
}

} // namespace

QString &initialDeepLink()
{
    static QString link = QStringLiteral("/");
    return link;
}

QCoro::Task<void> handleDeepLink(QString location, bool initial)
{
    // Every non-trivial local is constructed before the first co_return (GCC 12 destroys
    // them all there).
    QPointer<QWidget> context = navigatorKey().currentContext();
    QPointer<toolkit::Router> router = context ? toolkit::Router::of(context) : nullptr;
    const QUrl url(location);
    QString path = linkPath(url);
    const QString query = url.hasQuery() ? QString(QLatin1Char('?') + url.query(QUrl::FullyEncoded)) : QString();
    const QString fragment =
        url.hasFragment() ? QString(QLatin1Char('#') + url.fragment(QUrl::FullyEncoded)) : QString();
    const QVariant extra =
        initial ? QVariant(QVariantMap{{QStringLiteral("initialized"), true}}) : QVariant();
    QString target;
    if (!router)
        co_return;
    // A later "/push" link only opens its push values over the current page.
    if (path == QLatin1String("/push") && !initial)
        co_return;

    if (path == QLatin1String("/push") || (initial && path == namedLocation(QStringLiteral("init"))))
        path = QStringLiteral("/");
    target = path + query + fragment;
    if (maskedForGuests(context))
        target = QLatin1Char('/') + RemoteConfig::shared().anonymousStartPage();

    if (router->location() == path && router->canPop()) {
        router->go(*namedLocation(QStringLiteral("home")), extra);
        co_await QCoro::sleepFor(kDeepLinkReopenDelay);
        if (!router)
            co_return;
    }
    router->go(target, extra);
}

} // namespace corvalen::app

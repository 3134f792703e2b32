/*
 * Maps navigation to pages. appRouteTree makes a node for each route name; a node carries the
 * redirect from routeRedirectFor and a builder that calls pageForRoute, which has
 * convertRouteArguments pick out the arguments and then constructs the page. Arguments can come
 * from an extra map or from the location itself, and a few of them are accepted only from the map.
 * The completer behind startupDone is shared by the whole process: until it completes,
 * startupRedirect turns navigation towards "/init", and afterwards the "init" route itself leads
 * to home.
 */
#include "app/shell/routes.h"

#include <QRegularExpression>

#include "app/account/accountmanagepage.h"
#include "app/account/devicespage.h"
#include "app/account/loginpage.h"
#include "app/account/recoverusername.h"
#include "app/account/registerpage.h"
#include "app/account/registerroute.h"
#include "app/account/sendcodepage.h"
#include "app/account/state/usermodel.h"
#include "app/connection/nodelistpage.h"
#include "app/connection/routingmodepage.h"
#include "app/content/faqpage.h"
#include "app/content/inappwebpage.h"
#include "app/content/referapppage.h"
#include "app/content/sharehistorypage.h"
#include "app/content/sharepage.h"
#include "app/content/topsites.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/featureswitch.h"
#include "app/plans/myplanspage.h"
#include "app/plans/paymentpendingpage.h"
#include "app/plans/paymentstatuspage.h"
#include "app/plans/planupgradepage.h"
#include "app/plans/redeem.h"
#include "app/plans/storepage.h"
#include "app/shell/aboutpage.h"
#include "app/shell/countrypage.h"
#include "app/shell/homepage.h"
#include "app/shell/languagepage.h"
#include "app/shell/menupages.h"
#include "app/shell/myaccountpage.h"
#include "app/shell/routepages.h"
#include "app/shell/settingspage.h"
#include "app/shell/shellframe.h"
#include "app/shell/sidenavigation.h"
#include "app/shell/splashpage.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/routeargs.h"
#include "toolkit/ui/screenviewobserver.h"

namespace corvalen::app {

using toolkit::NavigationState;
using toolkit::RouteArgs;
using toolkit::RouteNode;

namespace {

// One completer for the process, returned by reference so that the start-up sequence, the
// redirects and the test reset all work on the same object.
toolkit::Completer<void> &startupDoneSlot()
{
    static toolkit::Completer<void> done;
    return done;
}

// Extra of any other type than QVariantMap counts as not initialized, and so does a map without
// the key, since an invalid QVariant does not equal true.
bool extraInitialized(const NavigationState &state)
{
    return state.extra.metaType() == QMetaType::fromType<QVariantMap>() &&
           state.extra.toMap().value(QStringLiteral("initialized")) == QVariant(true);
}

QString textOr(const RouteArgs &a, const QString &key, const QString &fallback)
{
    return a.text(key).value_or(fallback);
}

// A missing key leaves no entry in the map, so a page can tell "not given" from an empty text.
// textOr, in contrast, fills the gap with a fallback.
void putText(QVariantMap &out, const RouteArgs &a, const QString &key)
{
    if (auto t = a.text(key))
        out.insert(key, *t);
}

// Gives three states: an invalid QVariant when the key is missing, otherwise true or false.
// Callers insert the result either way, so the entry exists even when it holds no value.
QVariant switchValue(const RouteArgs &a, const QString &key)
{
    if (!a.has(key))
        return QVariant();
    return isSwitchOn(a.raw(key));
}

// Lets through just the two known types. A missing or unknown one becomes "register", so the page
// does not have to handle other values.
QString signUpType(const RouteArgs &a)
{
    const QString t = textOr(a, QStringLiteral("type"), QString());
    return t == QLatin1String("register") || t == QLatin1String("pass_set")
               ? t
               : QStringLiteral("register");
}

QString prevOf(const RouteArgs &a, const QString &routeName)
{
    // Only an extra map names the page to return to; a location's query cannot.
    if (a.fromExtra())
        if (auto t = a.text(QStringLiteral("prev")))
            return *t;
    // Falling back to the route's own name means "prev" is always filled: a login page opened from
    // a location gets "login".
    return routeName;
}

// Tries three sources in turn: a ready map under "phone", a number put together from the whole set
// of arguments, and finally an invalid QVariant for "no phone". Both successful cases yield a
// QVariantMap, so the page reads a single form.
QVariant phoneOf(const RouteArgs &a)
{
    const QVariant raw = a.raw(QStringLiteral("phone"));
    // A phone value passed along as it is.
    if (raw.metaType() == QMetaType::fromType<QVariantMap>())
        return raw;
    if (auto phone = phoneNumberFromRouteArgs(a.values()))
        return phone->toVariantMap();
    return QVariant();
}

// The path is the prefix followed by path, or by name when path is empty: "init" with prefix "/"
// gives "/init", while "login" alone stays the relative "login". An unnamed node still uses name
// for its page and redirect; only the name given to the node is empty. The builder captures name
// by value because it runs long after this call has returned.
RouteNode makeRoute(const QString &name, const QString &prefix = {}, const QString &path = {},
                    bool unnamed = false, std::vector<RouteNode> children = {})
{
    const QString routePath = prefix + (path.isEmpty() ? name : path);
    return RouteNode::route(
        routePath, unnamed ? QString() : name,
        [name](const NavigationState &s) { return pageForRoute(name, s); }, routeRedirectFor(name),
        std::move(children));
}

} // namespace

namespace {
void logScreenView(const QString &screenName)
{
    logEvent(QStringLiteral("screen_view"), {{QStringLiteral("screen_class"), QVariant()},
                                             {QStringLiteral("screen_name"), screenName}});
}
} // namespace

// Static because buildAppRouter passes its address to the router, which needs the observer to stay
// alive.
toolkit::ScreenViewObserver &screenViewObserver()
{
    static toolkit::ScreenViewObserver observer(&logScreenView);
    return observer;
}

toolkit::Completer<void> &startupDone()
{
    return startupDoneSlot();
}

// Assigns a new completer into the same static object, so references obtained earlier from
// startupDone stay valid and see the uncompleted state.
void resetStartupDoneForTesting()
{
    startupDoneSlot() = toolkit::Completer<void>();
}

// The extra flag lets a navigation through before the completer is done. An empty result means the
// navigation goes ahead unchanged.
std::optional<QString> startupRedirect(const NavigationState &state)
{
    if (startupDone().isCompleted() || extraInitialized(state))
        return std::nullopt;
    return QStringLiteral("/init");
}

toolkit::RouteRedirect routeRedirectFor(const QString &name)
{
    // Uses the same condition as startupRedirect, with the opposite outcome: "init" is left
    // exactly when navigation is no longer sent there. If the two conditions drifted apart, the
    // redirects could send a navigation back and forth between "/init" and home.
    if (name == QLatin1String("init")) {
        return [](const NavigationState &s) -> std::optional<QString> {
            if (startupDone().isCompleted() || extraInitialized(s))
                return namedLocation(QStringLiteral("home"));
            return std::nullopt;
        };
    }
    // The pages for signing in or up make no sense for a signed-in user, who goes to "account"
    // instead. The model is read at each redirect, not when the tree is built, so the current
    // sign-in state counts; without a UserModel the page opens.
    if (name == QLatin1String("login") || name == QLatin1String("code") ||
        name == QLatin1String("register")) {
        return [](const NavigationState &) -> std::optional<QString> {
            const UserModel *user = toolkit::readModel<UserModel>(navigatorKey().currentContext());
            if (user && isSignedIn(*user))
                return namedLocation(QStringLiteral("account"));
            return std::nullopt;
        };
    }
    // An empty function stands for a route without a redirect of its own.
    return {};
}

// Copies just the keys that a branch names, so anything else in the navigation is dropped before a
// page sees it. A known route without a branch yields an empty map, which is different from no
// result: pageForRoute takes the latter as "not found". A page that needs a new argument has to
// have it added here first.
std::optional<QVariantMap> convertRouteArguments(const QString &name, const NavigationState &state)
{
    const RouteArgs a(state);
    QVariantMap out;
    if (name == QLatin1String("login")) {
        putText(out, a, QStringLiteral("name"));
        // A link must not fill in a password the user cannot see and sign in with it.
        if (a.fromExtra())
            putText(out, a, QStringLiteral("password"));
        out.insert(QStringLiteral("prev"), prevOf(a, name));
    } else if (name == QLatin1String("code")) {
        out.insert(QStringLiteral("type"), signUpType(a));
        out.insert(QStringLiteral("name"), textOr(a, QStringLiteral("name"), QStringLiteral("")));
        out.insert(QStringLiteral("prev"), prevOf(a, name));
        out.insert(QStringLiteral("phone"), phoneOf(a));
    } else if (name == QLatin1String("register")) {
        out.insert(QStringLiteral("type"), signUpType(a));
        // An account type outside these three is left out rather than replaced by a default, so
        // the page sees it as not given.
        const QString acc = textOr(a, QStringLiteral("accType"), QString());
        if (acc == QLatin1String("email") || acc == QLatin1String("phone") ||
            acc == QLatin1String("username"))
            out.insert(QStringLiteral("accType"), acc);
        out.insert(QStringLiteral("name"), textOr(a, QStringLiteral("name"), QStringLiteral("")));
        out.insert(QStringLiteral("username"),
                   textOr(a, QStringLiteral("username"), QStringLiteral("")));
        out.insert(QStringLiteral("prev"), prevOf(a, name));
        out.insert(QStringLiteral("phone"), phoneOf(a));
        // Keeps only the digits, so "12-34 5" becomes "12345". A code without digits still makes
        // an entry, holding an empty text.
        if (auto code = a.text(QStringLiteral("code")))
            out.insert(QStringLiteral("code"),
                       QString(*code).remove(QRegularExpression(QStringLiteral("[^0-9]"))));
        putText(out, a, QStringLiteral("referral"));
        out.insert(QStringLiteral("sub"), switchValue(a, QStringLiteral("sub")));
    } else if (name == QLatin1String("nodes")) {
        // The page gets the type as given and also a number derived from it: "regular" is 1, "vip"
        // is 2, and a missing or different type is 0.
        const QString type = textOr(a, QStringLiteral("type"), QString());
        putText(out, a, QStringLiteral("type"));
        out.insert(QStringLiteral("tier"), type == QLatin1String("regular") ? 1
                                           : type == QLatin1String("vip")   ? 2
                                                                            : 0);
    } else if (name == QLatin1String("store")) {
        for (const char *k : {"type", "coupon", "id", "pid"})
            putText(out, a, QString::fromLatin1(k));
        if (auto n = a.wholeNumber(QStringLiteral("devices")))
            out.insert(QStringLiteral("devices"), *n);
    } else if (name == QLatin1String("paymentPending")) {
        // The single values form the payment, or, over a given map, replace the entries it
        // has: a link's extra value cannot slip in what the checkout's reply did not say.
        const bool given =
            a.raw(QStringLiteral("payment")).metaType() == QMetaType::fromType<QVariantMap>();
        // With a given map {oid: "A1", amount: "5"} and the single values amount "7" and method
        // "x", the amount becomes "7" and the method is ignored, as the map has no such entry.
        // Without a map, both single values are taken.
        QVariantMap payment = given ? a.raw(QStringLiteral("payment")).toMap() : QVariantMap();
        const auto put = [&](const QString &key, const std::optional<QString> &value) {
            if (value && (!given || payment.contains(key)))
                payment.insert(key, *value);
        };
        for (const char *k : {"oid", "method", "amount", "expire", "mode"})
            put(QString::fromLatin1(k), a.text(QString::fromLatin1(k)));
        // "payurl" wins over "url", and whichever is found is stored as "payurl". It goes through
        // put as well, so it cannot add an address to a given map that has none.
        std::optional<QString> payUrl = a.text(QStringLiteral("payurl"));
        if (!payUrl)
            payUrl = a.text(QStringLiteral("url"));
        put(QStringLiteral("payurl"), payUrl);
        out.insert(QStringLiteral("payment"), payment);
        // Either form asks for the QR code; neither can take back the other.
        out.insert(QStringLiteral("qrcode"),
                   isSwitchOn(a.raw(QStringLiteral("qrcode"))) ||
                       textOr(a, QStringLiteral("mode"), QString()).toLower() ==
                           QLatin1String("qrcode"));
        putText(out, a, QStringLiteral("fromOid"));
        // Only a map or an AccessRecord is passed on, with its type unchanged. A value of another
        // type, such as plain text, is dropped without an error.
        for (const char *k : {"currentOrder", "upgradeOrder"}) {
            const QVariant v = a.raw(QString::fromLatin1(k));
            if (v.metaType() == QMetaType::fromType<QVariantMap>() ||
                v.metaType() == QMetaType::fromType<AccessRecord>())
                out.insert(QString::fromLatin1(k), v);
        }
    } else if (name == QLatin1String("paymentStatus")) {
        putText(out, a, QStringLiteral("status"));
        // "link" is preferred and "url" is the substitute; the page finds either one under "link".
        if (auto l = a.text(QStringLiteral("link")))
            out.insert(QStringLiteral("link"), *l);
        else if (auto u = a.text(QStringLiteral("url")))
            out.insert(QStringLiteral("link"), *u);
        // Stays an invalid value when the outcome was not given, so the page can tell that apart
        // from a stated failure.
        out.insert(QStringLiteral("success"), switchValue(a, QStringLiteral("success")));
    } else if (name == QLatin1String("redeem")) {
        putText(out, a, QStringLiteral("code"));
    } else if (name == QLatin1String("faq")) {
        putText(out, a, QStringLiteral("title"));
        out.insert(QStringLiteral("contain"), isSwitchOn(a.raw(QStringLiteral("contain"))));
    } else if (name == QLatin1String("topSites")) {
        out.insert(QStringLiteral("popup"), false);
    } else if (name == QLatin1String("unbind")) {
        if (auto tokens = a.listOfMaps(QStringLiteral("tokens")))
            out.insert(QStringLiteral("tokens"), *tokens);
        // The callback is carried inside a QVariant under its C++ type and wrapped again for the
        // page. When it is missing, no entry is made.
        if (auto login = a.value<DeviceLoginCallback>(QStringLiteral("login")))
            out.insert(QStringLiteral("login"), QVariant::fromValue(*login));
    } else if (name == QLatin1String("webPage")) {
        out.insert(QStringLiteral("initUrl"),
                   textOr(a, QStringLiteral("initUrl"), QStringLiteral("")));
    } else if (name == QLatin1String("recoverUsername")) {
        if (auto cb = a.value<RecoveredCredentialCallback>(QStringLiteral("setRecoveredCred")))
            out.insert(QStringLiteral("setRecoveredCred"), QVariant::fromValue(*cb));
    } else if (name == QLatin1String("about")) {
        // Fixed text that does not depend on the navigation. The {{source}} and {{lang}}
        // placeholders are passed on unfilled.
        out.insert(QStringLiteral("logo"),
                   QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png"));
    } else if (name != QLatin1String("init") && name != QLatin1String("home") &&
               !childRouteNames().contains(name)) {
        // Reached by names that are neither "init", "home" nor in childRouteNames. A new route
        // therefore has to be listed there, or have its own branch above, to get past this point.
        return std::nullopt;
    }
    return out;
}

// The try block covers the conversion alone, so unreadable arguments lead to the same page as an
// unknown name, while an exception from a page's constructor still reaches the caller. Each call
// creates a new page.
toolkit::Page *pageForRoute(const QString &name, const NavigationState &state)
{
    std::optional<QVariantMap> args;
    try {
        args = convertRouteArguments(name, state);
    } catch (const std::exception &) {
        args.reset();
    }
    if (!args)
        return notFoundPage();
    if (name == QLatin1String("init"))
        return new SplashPage();
    if (name == QLatin1String("home"))
        return new HomePage();
    if (name == QLatin1String("menu"))
        return new MenuPage();
    if (name == QLatin1String("accountMenu"))
        return new AccountMenuPage();
    if (name == QLatin1String("helpMenu"))
        return new HelpMenuPage();
    if (name == QLatin1String("contact"))
        return new ContactMenu();
    if (name == QLatin1String("routingMode"))
        return new RoutingModePage();
    if (name == QLatin1String("nodes"))
        return new NodeListPage(*args);
    if (name == QLatin1String("accountManage"))
        return new AccountManagePage(*args);
    if (name == QLatin1String("unbind"))
        return new DevicesPage(*args);
    if (name == QLatin1String("code"))
        return new SendCodePage(*args);
    if (name == QLatin1String("login"))
        return new LoginPage(*args);
    if (name == QLatin1String("account"))
        return new MyAccountPage();
    if (name == QLatin1String("recoverUsername"))
        return new RecoverUsernamePage(*args);
    if (name == QLatin1String("register"))
        return new RegisterPage(*args);
    if (name == QLatin1String("store"))
        return new StorePage(*args);
    if (name == QLatin1String("topSites"))
        return new TopSitesPage(false);
    if (name == QLatin1String("faq"))
        return new FaqPage(*args);
    if (name == QLatin1String("webPage"))
        return new InAppWebPage(args->value(QStringLiteral("initUrl")).toString());
    if (name == QLatin1String("myPlans"))
        return new MyPlansPage();
    if (name == QLatin1String("shareHistory"))
        return new ShareHistoryPage();
    if (name == QLatin1String("planUpgrade"))
        return new PlanUpgradePage();
    // The optional keeps a missing code apart from an empty one, which a plain string from value()
    // would not.
    if (name == QLatin1String("redeem"))
        return new RedeemPage(
            args->contains(QStringLiteral("code"))
                ? std::optional<QString>(args->value(QStringLiteral("code")).toString())
                : std::nullopt);
    if (name == QLatin1String("setting"))
        return new SettingsPage();
    if (name == QLatin1String("about"))
        return new AboutPage(args->value(QStringLiteral("logo")).toString());
    if (name == QLatin1String("languages"))
        return new LanguagePage();
    if (name == QLatin1String("country"))
        return new CountryPage();
    if (name == QLatin1String("paymentPending"))
        return new PaymentPendingPage(*args);
    if (name == QLatin1String("share"))
        return new SharePage();
    if (name == QLatin1String("refer"))
        return new ReferAppPage();
    // The converted map no longer tells where its values came from, so the state is read again to
    // let the page know whether they were in an extra map or in the location.
    if (name == QLatin1String("paymentStatus"))
        return new PaymentStatusPage(*args, toolkit::RouteArgs(state).fromExtra());
    // Names that passed the conversion but have no page class above get the generic page with
    // their title and arguments.
    return new RoutePage(name, *args);
}

toolkit::Page *notFoundPage()
{
    return new NotFoundPage();
}

// Both home nodes build the home page, but just the one at "/" carries the name "home", so that
// the name stands for one path. "init" lies outside the shell route, which keeps ShellFrame off
// the splash page.
std::vector<RouteNode> appRouteTree()
{
    std::vector<RouteNode> children;
    // The children are made first because they are moved into the "/" node below; their paths have
    // no leading slash as they are relative to it.
    for (const QString &name : childRouteNames())
        children.push_back(makeRoute(name));
    std::vector<RouteNode> inShell;
    inShell.push_back(
        makeRoute(QStringLiteral("home"), QStringLiteral("/"), QStringLiteral("home"), true));
    inShell.push_back(makeRoute(QStringLiteral("home"), QString(), QStringLiteral("/"), false,
                                std::move(children)));
    std::vector<RouteNode> tree;
    tree.push_back(makeRoute(QStringLiteral("init"), QStringLiteral("/")));
    tree.push_back(RouteNode::shell(
        [](toolkit::Navigator *inner) -> toolkit::Page * { return new ShellFrame(inner); },
        &shellNavigatorKey(), {&shellRouteObserver()}, std::move(inShell)));
    return tree;
}

// The caller's observers are placed before the two built-in ones. The list holds plain pointers,
// so the caller has to keep its observers alive for as long as the router uses them.
std::unique_ptr<toolkit::Router> buildAppRouter(QList<toolkit::NavigatorObserver *> extraObservers)
{
    toolkit::RouterConfig c;
    c.routes = appRouteTree();
    c.navigatorKey = &navigatorKey();
    c.observers = extraObservers;
    c.observers.append(&screenViewObserver());
    c.observers.append(&routeObserver());
    c.redirect = startupRedirect;
    c.errorBuilder = [](const NavigationState &) { return notFoundPage(); };
    // During start-up the redirect turns this first location into "/init"; a router built after
    // start-up has finished opens home directly.
    c.initialLocation = QStringLiteral("/");
    return std::make_unique<toolkit::Router>(std::move(c));
}

} // namespace corvalen::app

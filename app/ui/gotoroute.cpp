/*
 * Turns a route name, often taken from a link, into navigation or an action. goToRoute normalises
 * the spelling, then tries home, the child routes, the actions of startPseudoRoute and last, if
 * allowed, opening the name as a link; the first match wins. Actions that show a dialog or wait
 * run as spawned coroutines, so goToRoute returns before they finish. They hold the context in a
 * QPointer because its page may be gone by the time they resume.
 */
#include "app/ui/gotoroute.h"

#include <utility>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/account/state/usermodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/largescreen.h"
#include "app/ui/linkopening.h"
#include "app/ui/routenames.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

// One set for the whole process, created on first use: setPseudoRouteHandlers writes it and the
// actions read it when they run.
PseudoRouteHandlers &pseudoRouteHandlers()
{
    static PseudoRouteHandlers handlers;
    return handlers;
}

struct Alternative {
    const char *spelling;
    const char *name;
    const char *type; // the "type" param added when none were given, or nullptr
};

// Matching is exact and case-sensitive, so each accepted spelling needs its own row. Canonical
// names such as "store" need none, as unmatched names pass through unchanged.
constexpr Alternative kAlternatives[] = {
    {"nodesRegular", "nodes", "regular"},
    {"nodesregular", "nodes", "regular"},
    {"nodes-regular", "nodes", "regular"},
    {"nodesVip", "nodes", "vip"},
    {"nodesvip", "nodes", "vip"},
    {"nodes-vip", "nodes", "vip"},
    {"accountmanage", "accountManage", nullptr},
    {"account-manage", "accountManage", nullptr},
    {"planupgrade", "planUpgrade", nullptr},
    {"plan-upgrade", "planUpgrade", nullptr},
    {"storeVip", "store", "vip"},
    {"storevip", "store", "vip"},
    {"store-vip", "store", "vip"},
    {"sharehistory", "shareHistory", nullptr},
    {"share-history", "shareHistory", nullptr},
    {"topsites", "topSites", nullptr},
    {"top-sites", "topSites", nullptr},
};

constexpr const char *kToursResetSpellings[] = {"toursReset", "tours-reset", "toursreset",
                                                "tourReset",  "tour-reset",  "tourreset"};

// A widget inside a page counts as mounted while that page is; one outside every page
// (the root navigator's own context) while its router exists.
bool contextMounted(const QWidget *context)
{
    // The nearest enclosing page decides, so the walk starts at the context itself and stops at
    // the first page it meets.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page->mounted();
    return true;
}

bool isToursResetName(const QString &name)
{
    for (const char *spelling : kToursResetSpellings)
        if (name == QLatin1String(spelling))
            return true;
    return false;
}

// Asks for empty text as the default, which toursResetDialog takes as the sign to leave the
// message out.
QString gotoOptionalText(const QString &key)
{
    TranslateOptions t;
    t.defaultText = QString();
    return translate(key, t);
}

void popTopRoute(const QWidget *context)
{
    if (!context)
        return;
    // Without a router, or with nothing left to pop, the current page stays.
    if (toolkit::Router *router = toolkit::Router::of(context); router && router->canPop())
        router->pop();
}

QCoro::Task<QVariant> showGotoDialog(const QWidget *context, toolkit::Page *dialog)
{
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    QVariant value = co_await toolkit::showDialog(context, dialog, d);
    co_return value;
}

// Any web page can hand the app a link: it may not sign the user out without a word.
ConfirmDialog *logoutLinkDialog()
{
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("logout_link_confirm_title"));
    auto *label = new QLabel(translate(QStringLiteral("logout_link_confirm_msg")));
    label->setObjectName(QStringLiteral("logout_link_message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    // Setting a palette also marks the label as having its own colour, so ConfirmDialog leaves it
    // alone.
    label->setPalette(palette);
    o.content = {label};
    o.confirmText = translate(QStringLiteral("logout"));
    o.cancelText = translate(QStringLiteral("cancel"));
    o.showCancel = true;
    auto *dialog = new ConfirmDialog(std::move(o));
    dialog->setObjectName(QStringLiteral("logout_link_dialog"));
    return dialog;
}

QCoro::Task<void> runLogoutRoute(QPointer<const QWidget> context, bool replace, bool ask)
{
    UserModel *users = toolkit::readModel<UserModel>(context);
    if (!users)
        co_return;
    // The model may be destroyed while the dialog is up, so it is watched and checked again after
    // each wait.
    QPointer<UserModel> guard(users);
    // With nobody signed in there is nothing to confirm, so the question is skipped and signOut
    // runs directly.
    if (ask && isSignedIn(*users)) {
        const QVariant result = co_await showGotoDialog(context, logoutLinkDialog());
        // The type is tested first because a QVariant holding the string "true" would also convert
        // to true. Cancelling yields an empty QVariant and ends here.
        if (result.typeId() != QMetaType::Bool || !result.toBool() || !guard)
            co_return;
    }
    co_await users->signOut();
    if (guard && replace && context)
        popTopRoute(context);
}

QCoro::Task<void> runRepairNetworkRoute(QPointer<const QWidget> context)
{
    const QVariant result = co_await showGotoDialog(context, repairNetworkDialog());
    if (!context)
        co_return;
    // The handler gets whatever the dialog closed with, including an empty value, and must sort
    // out the cases itself. It is looked up after the wait, so the one set at that moment is used.
    if (const auto &handler = pseudoRouteHandlers().repairNetwork)
        handler(result, context);
}

QCoro::Task<void> runNoticeRoute(QPointer<const QWidget> context)
{
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("notice_contact_title"));
    // The order here is the order of the paragraphs. Empty texts are skipped, and only when both
    // are empty does the "no_notice" line stand in.
    for (const char *key : {"home_popup", "shop_popup"}) {
        const QString text = RemoteConfig::shared().value(QLatin1String(key));
        if (!text.isEmpty())
            o.paragraphs.append(text);
    }
    if (o.paragraphs.isEmpty())
        o.paragraphs.append(translate(QStringLiteral("no_notice")));
    logEvent(QStringLiteral("show_all_notices"));
    co_await showAlertDialog(context, std::move(o));
}

ConfirmDialog *toursResetDialog()
{
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("tours_reset"));
    const QString message = gotoOptionalText(QStringLiteral("tours_reset_msg"));
    if (!message.isEmpty()) {
        auto *label = new QLabel(message);
        label->setObjectName(QStringLiteral("tours_reset_message"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        label->setFont(appFont(16, true));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        o.content = {label};
    }
    o.confirmText = translate(QStringLiteral("reset"));
    // No cancelText is given, so that button uses its translated default and follows a language
    // change, while the confirm caption set above is fixed.
    o.showCancel = true;
    return new ConfirmDialog(std::move(o));
}

QCoro::Task<void> runToursResetRoute(QPointer<const QWidget> context)
{
    const QVariant result = co_await showGotoDialog(context, toursResetDialog());
    if (result.typeId() != QMetaType::Bool || !result.toBool())
        co_return;
    // The removal is awaited before going home, so the stored entry is dealt with by the time that
    // page is asked for. With no store registered, the navigation still takes place.
    if (const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        co_await store->remove(QStringLiteral("tours"));
    // Home is reached from the root navigator's context when the asking page is gone.
    const QWidget *target = context ? context.data() : navigatorKey().currentContext();
    goToRoute(target, QStringLiteral("home"));
    logEvent(QStringLiteral("tours_reset"));
}

QCoro::Task<void> runLinkFallback(QString name, QPointer<const QWidget> context, bool replace)
{
    co_await openLink(name, false, {}, QStringLiteral("launch_url_route"), context);
    // The page is popped only after openLink has finished, since the context is still needed for
    // that call.
    if (replace && context)
        popTopRoute(context);
}

// True when `name` is one of the actions (and it was started).
bool startPseudoRoute(const QWidget *context, const QString &name, bool replace,
                      bool fromOutsideLink)
{
    QPointer<const QWidget> guarded(context);
    if (name == QLatin1String("logout")) {
        // The fromOutsideLink flag becomes `ask`: a logout from inside the app runs without a
        // question, one from a link shows the dialog first.
        toolkit::spawn(runLogoutRoute(guarded, replace, fromOutsideLink));
        return true;
    }
    if (name == QLatin1String("repairNetwork")) {
        toolkit::spawn(runRepairNetworkRoute(guarded));
        return true;
    }
    if (name == QLatin1String("notice")) {
        toolkit::spawn(runNoticeRoute(guarded));
        return true;
    }
    if (isToursResetName(name)) {
        toolkit::spawn(runToursResetRoute(guarded));
        return true;
    }
    if (name == QLatin1String("backupDomain") || name == QLatin1String("backupdomain") ||
        name == QLatin1String("backup-domain")) {
        // True is returned even with no handler set. The name is still recognised as an action and
        // must not go on to be opened as a link.
        if (const auto &handler = pseudoRouteHandlers().backupDomain)
            handler(context);
        return true;
    }
    if (name == QLatin1String("deleteAccount")) {
        if (const auto &handler = pseudoRouteHandlers().deleteAccount)
            handler(context);
        return true;
    }
    return false;
}

} // namespace

// "storeVip" gives "store" with type "vip", "top-sites" gives "topSites" with no params, and an
// unlisted name comes back as it was.
NormalisedRoute normaliseRouteName(const QString &name)
{
    for (const Alternative &a : kAlternatives) {
        if (name == QLatin1String(a.spelling)) {
            NormalisedRoute r{QString::fromLatin1(a.name), {}};
            if (a.type)
                r.params.insert(QStringLiteral("type"), QString::fromLatin1(a.type));
            return r;
        }
    }
    return {name, {}};
}

void goToRoute(const QWidget *context, const QString &route, QVariantMap params,
               GoToRouteOptions options)
{
    // A null context or one whose page is no longer mounted makes the whole call do nothing,
    // actions and links included.
    if (!context || !contextMounted(context))
        return;
    const NormalisedRoute normal = normaliseRouteName(route);
    // The caller's params replace the implied ones as a whole and are not merged: "nodesVip" with
    // {"from": "menu"} opens "nodes" without type "vip".
    if (params.isEmpty())
        params = normal.params;
    const QString &name = normal.name;
    toolkit::Router *router = toolkit::Router::of(context);
    const QVariant extra = params.isEmpty() ? QVariant() : QVariant(params);

    if (name == QLatin1String("home")) {
        // Home is always reached with go, whatever the options say about replacing.
        if (router)
            router->go(*namedLocation(name), extra);
        return;
    }
    if (childRouteNames().contains(name)) {
        if (!router)
            return;
        // The result is dereferenced directly, so a name added to childRouteNames() must also have
        // a location.
        const QString location = *namedLocation(name);
        // When both flags are set, go wins over replace. With neither, the push is spawned and its
        // result is not waited for.
        if (options.go)
            router->go(location, extra);
        else if (options.replace)
            router->replace(location, extra);
        else
            toolkit::spawn(router->push(location, extra));
        return;
    }
    if (startPseudoRoute(context, name, options.replace, options.fromOutsideLink))
        return;
    // The link receives the text exactly as the caller passed it, without the params.
    if (options.linkFallback)
        toolkit::spawn(runLinkFallback(route, QPointer<const QWidget>(context), options.replace));
}

void openStoreOrShare(const QWidget *context, const QVariant &result, QVariantMap params)
{
    // A real bool true opens the store with the params, and the string "share" opens the share
    // page without them. Any other result, such as the empty value of a dismissed dialog, leads
    // nowhere.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        goToRoute(context, QStringLiteral("store"), std::move(params));
    else if (result.typeId() == QMetaType::QString && result.toString() == QLatin1String("share"))
        goToRoute(context, QStringLiteral("share"));
}

void setPseudoRouteHandlers(PseudoRouteHandlers handlers)
{
    // The whole set is replaced, so a handler left empty in the argument clears the one set
    // earlier.
    pseudoRouteHandlers() = std::move(handlers);
}

} // namespace corvalen::app

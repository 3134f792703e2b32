/*
 * Builds the table of screens to visit. Each row joins a name and a mask of user states to a
 * function that brings the screen up in a running app and returns whether it appeared; the
 * start-up and home tour rows add a second function that asks whether their picture is there. The
 * functions change the app, then poll for the effect: another top page in the shell, a deeper root
 * navigator, one more overlay, or a visible snack bar. Where a depth or count is compared, it must
 * be read before the opening. The table is made once and shared, and its last row has to stay
 * last.
 */
#include "tests/screencheck/screentable.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>

#include "app/account/accountdeletion.h"
#include "app/account/devicespage.h"
#include "app/account/revokedsignin.h"
#include "app/account/state/usermodel.h"
#include "app/account/verificationcodes.h"
#include "app/connection/nodedialogs.h"
#include "app/content/adpopup.h"
#include "app/content/checkin.h"
#include "app/content/pointsredeem.h"
#include "app/content/referapppage.h"
#include "app/content/sharesheet.h"
#include "app/content/state/contenthooks.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/launchparameters.h"
#include "app/foundation/localization.h"
#include "app/plans/checkout.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/planexpired.h"
#include "app/plans/planstatus.h"
#include "app/plans/redeem.h"
#include "app/service/apiclient.h"
#include "app/shell/approot.h"
#include "app/shell/appswitch.h"
#include "app/shell/channelreset.h"
#include "app/shell/countrypage.h"
#include "app/shell/diagnosticspage.h"
#include "app/shell/guestmode.h"
#include "app/shell/homenotice.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/languagepage.h"
#include "app/shell/routes.h"
#include "app/shell/splashpage.h"
#include "app/shell/splashsequence.h"
#include "app/shell/updatecheck.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/pagetour.h"
#include "app/ui/shareddialogs.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "tests/support/buildspeed.h"
#include "tests/support/runtask.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

namespace corvalen::testing::screencheck {

using namespace std::chrono_literals;
using app::translate;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a state is added. A value that matches no case, such as several states combined in one
// mask, gives an empty string.
QString stateName(UserState state)
{
    switch (state) {
    case UserState::SignedOut:
        return QStringLiteral("signed out");
    case UserState::Vip:
        return QStringLiteral("VIP");
    case UserState::NoTime:
        return QStringLiteral("out of plan time");
    case UserState::Admin:
        return QStringLiteral("administrator");
    }
    return {};
}

namespace {

// The shell's navigator holds the ordinary pages, while dialogs and the splash go on the root
// navigator. The result is a plain pointer into the app, and shellTop() tests it for null before
// using it.
toolkit::Navigator *shellNav(ScreenRun &run)
{
    return run.root->router()->shellNavigator();
}

// Gives null both when there is no shell navigator and when it has no current route, so a caller
// can poll it while the app is still changing pages. The page belongs to the app and may go away
// with the next navigation: ask again instead of keeping the pointer.
toolkit::Page *shellTop(ScreenRun &run)
{
    auto *shell = shellNav(run);
    return shell && shell->currentRoute() ? shell->currentRoute()->page() : nullptr;
}

// The context comes from the app-wide navigator key and not from the run, whose parameter is
// unnamed for that reason. The rows call this at the moment they open something, so they use the
// context current then.
QWidget *context(ScreenRun &)
{
    return app::navigatorKey().currentContext();
}

// A route pushed over home; shown once the shell's top page is another one.
bool pushRoute(ScreenRun &run, const QString &name, QVariantMap params = {})
{
    // Held in a QPointer because the navigation may delete the old page. It then turns null, which
    // differs from whatever page is on top, whereas a raw pointer could equal the address of a new
    // page allocated in the same place and make the wait fail.
    QPointer<toolkit::Page> before = shellTop(run);
    app::goToRoute(context(run), name, std::move(params));
    // A page that is on top but still hidden does not count. If the push leaves the same page on
    // top, the first comparison stays false and the row reports failure after 5 seconds.
    return waitUntil(
        [&]() {
            toolkit::Page *top = shellTop(run);
            return top && top != before.data() && top->isVisible();
        },
        5s);
}

// Read this before opening anything and hand the value to dialogShown(). With a depth of 1 before,
// a dialog makes it 2 and the wait ends; read after the opening, it would compare 2 with 2 and run
// into the time limit.
int rootDepth(ScreenRun &run)
{
    return run.root->rootNavigator()->depth();
}

// Waits for a route more on the root navigator (a dialog or sheet).
bool dialogShown(ScreenRun &run, int depthBefore)
{
    // The depth alone would also accept a route whose page is null or not visible yet, and a grab
    // taken then would miss the dialog. The test is "greater than", so a dialog that opens a
    // second one over itself passes too, judged by the topmost page.
    return waitUntil(
        [&]() {
            auto *nav = run.root->rootNavigator();
            return nav->depth() > depthBefore && nav->currentRoute()->page() &&
                   nav->currentRoute()->page()->isVisible();
        },
        5s);
}

// For dialogs that come as a ready-made page. The page is built by the caller before the depth is
// read here, so a build function must only create it: a route it pushed itself would already be in
// the count and would not be noticed.
bool showBuilt(ScreenRun &run, toolkit::Page *dialog,
               toolkit::RouteKind kind = toolkit::RouteKind::Dialog)
{
    const int before = rootDepth(run);
    toolkit::DialogOptions o;
    o.kind = kind;
    toolkit::openDialog(context(run), dialog, o);
    return dialogShown(run, before);
}

// `start` runs only once the depth before it is known: a task starts when it is made.
bool spawnAndWait(ScreenRun &run, const std::function<QCoro::Task<void>()> &start)
{
    // `start` is an ordinary function that returns a task, not a coroutine. The rows' lambdas
    // capture by reference, which works because they run to their end inside start(); a lambda
    // that used co_await itself could read those captures after the row's function has returned,
    // as the task can still be waiting for the dialog to close.
    const int before = rootDepth(run);
    toolkit::spawn(start());
    return dialogShown(run, before);
}

// Adapts a dialog task that returns an answer to the Task<void> that spawnAndWait() takes; the
// rows have no use for the answer. The task is passed by value so that it lives in this
// coroutine's frame for as long as it is awaited.
template <typename T> QCoro::Task<void> dropValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Works like dialogShown(), but on the root navigator's overlays, which are counted apart from its
// routes. Only the number is compared, so the count must be taken just before the overlay is asked
// for.
bool overlayShown(ScreenRun &run, int overlaysBefore)
{
    return waitUntil(
        [&]() { return int(run.root->rootNavigator()->overlays().size()) > overlaysBefore; }, 5s);
}

// Needs no count from before: a visible bar with text in it is enough, whichever navigator under
// the window holds it. The search is recursive, so navigators nested in others are covered, and it
// is repeated at each poll because navigators can come and go.
bool snackShown(ScreenRun &run)
{
    return waitUntil(
        [&]() {
            for (toolkit::Navigator *nav : run.window->findChildren<toolkit::Navigator *>())
                if (!nav->snackBars()->currentText().isEmpty() && nav->snackBars()->isVisible())
                    return true;
            return false;
        },
        5s);
}

// Makes a row that opens a named route. The name and parameters are copied into the row's
// function, since the table outlives the arguments given here. routeRowNames() finds these rows by
// the "route:" prefix, so the two must change together.
ScreenRow route(const char *name, unsigned states = kEveryState, QVariantMap params = {})
{
    const QString n = QString::fromLatin1(name);
    return {QStringLiteral("route:") + n, states, [n, params](ScreenRun &run) {
                // Home is what the other routes are pushed over, so it is not pushed again: the
                // row succeeds if the shell has a page on top. Through pushRoute() it would have
                // to wait for a different page than the one already there.
                return n == QLatin1String("home") ? shellTop(run) != nullptr
                                                  : pushRoute(run, n, params);
            }};
}

// Makes a row for a dialog built as a page. `build` is kept and called when the row runs, not when
// the table is made, so each run gets a page of its own with texts in the language in force at
// that time.
ScreenRow dialog(const char *name, unsigned states,
                 std::function<toolkit::Page *(ScreenRun &)> build,
                 toolkit::RouteKind kind = toolkit::RouteKind::Dialog)
{
    return {QStringLiteral("dialog:") + QString::fromLatin1(name), states,
            [build, kind](ScreenRun &run) { return showBuilt(run, build(run), kind); }};
}

// Only names, masks and functions are put together here; no page is created and no text translated
// until a row runs. Keep it so when adding rows: a translate() call outside a row's function would
// fix the text for the life of the table, whatever language is checked later.
std::vector<ScreenRow> buildTable()
{
    // The order number is the demo service's own constant, so the page and the service speak of
    // the same order. The amount and the expiry are passed as strings, not numbers.
    const QVariantMap pending{
        {QStringLiteral("oid"), QString::fromLatin1(demo::kDemoUpgradeOid)},
        {QStringLiteral("method"), QStringLiteral("alipay")},
        {QStringLiteral("amount"), QStringLiteral("3000")},
        {QStringLiteral("expire"), QStringLiteral("30")},
        {QStringLiteral("payurl"), QStringLiteral("https://pay.example.com/order")},
        {QStringLiteral("mode"), QStringLiteral("qrcode")}};
    std::vector<ScreenRow> t;
    // Every route of the route table. The start-up's splash ("init") over the finished
    // start-up, at the start and half way.
    for (int steps : {0, 3}) {
        // Both names begin with "route:init" followed by a space or nothing, which lets
        // routeRowNames() reduce each of them to "init". Words that tell variants of a route apart
        // have to come after a space.
        t.push_back(
            {steps == 0 ? QStringLiteral("route:init") : QStringLiteral("route:init half way"),
             kEveryState,
             [steps](ScreenRun &run) {
                 auto *splash = new app::SplashPage;
                 // Pushed straight onto the root navigator, without the router. The row made the
                 // splash itself and so can poll that very page, with no depth to compare.
                 run.root->rootNavigator()->pushRoute(splash);
                 for (int i = 0; i < steps; ++i)
                     splash->stepDone();
                 return waitUntil([splash]() { return splash->isVisible(); }, 5s);
             },
             [](ScreenRun &) {
                 // Asks for the current splash afresh, because the pointer made in the first
                 // function is local to it. An empty size means there is no logo picture to look
                 // at, even if the page itself is already visible.
                 return app::SplashPage::current() &&
                        !app::SplashPage::current()->logoImageSize().isEmpty();
             }});
    }
    t.push_back(route("home"));
    // The second argument is a mask of states: a single state is cast to unsigned, while kSignedIn
    // and kEveryState stand for several. Leaving it out gives kEveryState, so a page meant for
    // some users only must name them.
    t.push_back(route("login", unsigned(UserState::SignedOut)));
    t.push_back(route("code", unsigned(UserState::SignedOut),
                      {{QStringLiteral("type"), QStringLiteral("register")}}));
    t.push_back(route("register", unsigned(UserState::SignedOut),
                      {{QStringLiteral("accType"), QStringLiteral("email")},
                       {QStringLiteral("name"), QStringLiteral("new@example.com")}}));
    t.push_back(route("nodes"));
    t.push_back(route("menu"));
    t.push_back(route("account"));
    t.push_back(route("accountManage", kSignedIn));
    t.push_back(route("planUpgrade", kSignedIn));
    t.push_back(route("store"));
    t.push_back(route("paymentPending", kSignedIn, pending));
    t.push_back(route("paymentStatus", kSignedIn,
                      {{QStringLiteral("status"), QStringLiteral("success")},
                       {QStringLiteral("success"), true}}));
    t.push_back(route("redeem", kSignedIn));
    t.push_back(route("share"));
    t.push_back(route("shareHistory", kSignedIn));
    t.push_back(route("refer"));
    t.push_back(route("contact"));
    t.push_back(route("faq"));
    t.push_back(route("topSites"));
    t.push_back(route("setting"));
    t.push_back(route("routingMode"));
    t.push_back(route("languages"));
    t.push_back(route("country"));
    t.push_back(route("unbind", kSignedIn));
    t.push_back(route("about"));
    t.push_back(route("webPage", kEveryState,
                      {{QStringLiteral("initUrl"), QStringLiteral("https://example.com/")}}));
    t.push_back(route("myPlans", kSignedIn));
    t.push_back(route("accountMenu"));
    t.push_back(route("helpMenu"));
    t.push_back(route("recoverUsername", unsigned(UserState::SignedOut)));

    // The dialogs, as their features build them.
    const auto err = [](const char *key) { return translate(QString::fromLatin1(key)); };
    // One row covers two forms of the dialog: the flag is false for a signed-out user and true for
    // every other state, read from the run when the dialog is built.
    t.push_back(dialog("plan_expired", kEveryState, [](ScreenRun &run) -> toolkit::Page * {
        return app::buildPlanExpiredDialog(run.state != UserState::SignedOut);
    }));
    t.push_back(dialog("redeem_success", kSignedIn,
                       [](ScreenRun &) -> toolkit::Page * { return app::redeemSuccessDialog(); }));
    t.push_back(dialog("redeem_invalid_character", kSignedIn, [](ScreenRun &) -> toolkit::Page * {
        return app::redeemInvalidCharacterDialog();
    }));
    t.push_back(dialog("unbind_error", kSignedIn, [err](ScreenRun &) -> toolkit::Page * {
        return app::buildUnbindErrorDialog(err("unbind_error_title"), err("unexpected_error"));
    }));
    t.push_back(dialog("account_deletion", kSignedIn, [](ScreenRun &) -> toolkit::Page * {
        return app::buildAccountDeletionDialog();
    }));
    t.push_back(
        dialog("account_required", unsigned(UserState::SignedOut),
               [](ScreenRun &) -> toolkit::Page * { return app::buildAccountRequiredDialog(); }));
    t.push_back(dialog("device_logged_out", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::buildDeviceLoggedOutDialog();
    }));
    t.push_back(
        dialog("guest_trial", unsigned(UserState::SignedOut),
               [](ScreenRun &) -> toolkit::Page * { return app::buildGuestTrialDialog(); }));
    t.push_back(
        dialog("guest_status", unsigned(UserState::SignedOut),
               [](ScreenRun &) -> toolkit::Page * { return app::buildGuestStatusDialog(); }));
    t.push_back(dialog("guest_failed", unsigned(UserState::SignedOut),
                       [err](ScreenRun &) -> toolkit::Page * {
                           return app::buildGuestFailedDialog(err("unexpected_error"));
                       }));
    t.push_back(dialog("guest_off", unsigned(UserState::SignedOut),
                       [](ScreenRun &) -> toolkit::Page * { return app::buildGuestOffDialog(); }));
    t.push_back(
        dialog("guest_success", unsigned(UserState::SignedOut),
               [](ScreenRun &) -> toolkit::Page * { return app::buildGuestSuccessDialog(); }));
    t.push_back(dialog("points_redeem_confirm", kSignedIn, [](ScreenRun &) -> toolkit::Page * {
        return app::pointsRedeemConfirmDialog(QStringLiteral("vip"));
    }));
    t.push_back(dialog("checkin_off", kSignedIn,
                       [](ScreenRun &) -> toolkit::Page * { return app::checkInOffDialog(); }));
    t.push_back(dialog("privacy_policy", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::buildPrivacyPolicyDialog();
    }));
    t.push_back(dialog("privacy_policy_again", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::buildPrivacyPolicyDialog(true);
    }));
    t.push_back(dialog("repair_network", kEveryState,
                       [](ScreenRun &) -> toolkit::Page * { return app::repairNetworkDialog(); }));
    t.push_back(dialog("repair_network_success", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::repairNetworkSuccessDialog();
    }));
    t.push_back(dialog("home_notice", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::homeNoticeDialog(translate(QStringLiteral("host_get_failed_msg")), true);
    }));
    t.push_back(
        dialog("diagnostics_error", unsigned(UserState::Admin), [](ScreenRun &) -> toolkit::Page * {
            return app::diagnosticsErrorDialog(QStringLiteral("brain_app_invalid"), {});
        }));
    t.push_back(dialog("host_failure", kEveryState, [err](ScreenRun &) -> toolkit::Page * {
        return app::hostFailureDialog({err("host_get_failed_msg")}, true);
    }));
    t.push_back(dialog("host_reset_failed", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::hostResetFailedDialog(QStringLiteral("brain_reset"));
    }));
    t.push_back(dialog("host_reset_success", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::hostResetSuccessDialog(QStringLiteral("host_get"));
    }));
    t.push_back(dialog("host_reset_privacy", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::hostResetPrivacyDialog(app::privacyPolicyText());
    }));
    t.push_back(dialog("reset_channel_source", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return app::resetChannelSourceDialog(false);
    }));
    t.push_back(dialog(
        "code_send_failed", unsigned(UserState::SignedOut), [err](ScreenRun &) -> toolkit::Page * {
            return app::codeSendFailedDialog(err("unexpected_error"), QStringLiteral("register"),
                                             QStringLiteral("email"));
        }));
    // From here on, several dialogs are opened by the app's own tasks instead of being returned as
    // a page, so they go through spawnAndWait() and spell out their full row name, prefix
    // included.
    t.push_back({QStringLiteral("dialog:no_update"), kEveryState, [](ScreenRun &run) {
                     app::UpdateCheckOptions o;
                     o.refreshConfig = false;
                     return spawnAndWait(run,
                                         [&]() { return app::checkForUpdate(o, context(run)); });
                 }});
    t.push_back({QStringLiteral("dialog:region_no_server"), kEveryState, [](ScreenRun &run) {
                     return spawnAndWait(run,
                                         [&]() { return app::regionNoServerDialog(context(run)); });
                 }});
    t.push_back({QStringLiteral("dialog:no_location"), kEveryState, [](ScreenRun &run) {
                     return spawnAndWait(
                         run, [&]() { return dropValue(app::noLocationDialog(context(run))); });
                 }});
    t.push_back({QStringLiteral("dialog:checkout_failed"), kSignedIn, [err](ScreenRun &run) {
                     return spawnAndWait(run, [&]() {
                         return app::showCheckoutFailedDialog(context(run),
                                                              err("payment_gateway_error"));
                     });
                 }});
    // Sheets.
    t.push_back({QStringLiteral("sheet:payment_method"), kSignedIn, [](ScreenRun &run) {
                     return spawnAndWait(run, [&]() {
                         return dropValue(app::PaymentMethodSheet::choose(context(run)));
                     });
                 }});
    // Made with dialog(), so its name starts with "dialog:" although it is a sheet, and it opens
    // with the default Dialog kind. The country picker below passes BottomSheet to be shown as
    // one.
    t.push_back(dialog("share_sheet", kEveryState, [](ScreenRun &) -> toolkit::Page * {
        return new app::ShareSheet(QStringLiteral("CRV123"),
                                   QStringLiteral("https://www.example.com/r/CRV123"),
                                   QStringLiteral("https://www.example.com/r/CRV123"), nullptr);
    }));
    t.push_back(dialog(
        "country_picker", kEveryState,
        [](ScreenRun &run) -> toolkit::Page * { return new app::CountryPickerSheet(run.language); },
        toolkit::RouteKind::BottomSheet));
    // Popups.
    t.push_back({QStringLiteral("popup:loading"), kEveryState, [](ScreenRun &run) {
                     // The root owns it: the popup's task outlives the row.
                     auto *popup = new app::LoadingPopup(run.root);
                     return spawnAndWait(run, [&]() {
                         return dropValue(app::showLoadingPopup(*popup, context(run)));
                     });
                 }});
    t.push_back({QStringLiteral("popup:ad_connect"), kEveryState, [](ScreenRun &run) {
                     // The ads come with a language's configuration, which an app opened in its
                     // language has not fetched.
                     runTask(app::loadAds(run.language, std::nullopt));
                     // Read after the ads are loaded and before the task is spawned, so that the
                     // popup is the one overlay more that overlayShown() waits for.
                     const int before = int(run.root->rootNavigator()->overlays().size());
                     toolkit::spawn(app::showActionContentTask(QStringLiteral("connect")));
                     return overlayShown(run, before);
                 }});
    // Snack bars.
    t.push_back({QStringLiteral("snack:language_set"), kEveryState, [](ScreenRun &run) {
                     app::showLanguageSetMessage(run.language, context(run));
                     return snackShown(run);
                 }});
    t.push_back({QStringLiteral("snack:clipboard_copied"), kEveryState, [](ScreenRun &run) {
                     if (!pushRoute(run, QStringLiteral("refer")))
                         return false;
                     // The cast gives null if the top page is of another class; `copy` is then
                     // null as well and the row fails at once instead of crashing or waiting for a
                     // message.
                     auto *page = qobject_cast<app::ReferAppPage *>(shellTop(run));
                     // Pressed as the user does: the page offers the button only with a link to
                     // copy.
                     auto *copy =
                         page ? page->findChild<QAbstractButton *>(QStringLiteral("refer_app_copy"))
                              : nullptr;
                     if (!copy || !copy->isVisible())
                         return false;
                     // click() does nothing on a disabled button, so in that case no message comes
                     // and the row fails when snackShown() runs out of time.
                     copy->click();
                     return snackShown(run);
                 }});
    // Due only with a week or less left.
    t.push_back(
        {QStringLiteral("snack:expiry_notice"), unsigned(UserState::NoTime), [](ScreenRun &run) {
             auto *users = run.root->models()->lookup<app::UserModel>();
             app::showExpiryNotice(shellTop(run), *users);
             return snackShown(run);
         }});
    // Tours.
    t.push_back({QStringLiteral("tour:home"), kEveryState,
                 [](ScreenRun &run) {
                     // Loaded as the start does, unless the app holds the page's tour for the brand
                     // in force already (after a live switch: what the app kept of the brand
                     // before).
                     if (!app::pageHasTour(QStringLiteral("home")))
                         runTask(app::loadPageTours(run.language));
                     // The home page asks for its tour itself when it opens: the one it shows is
                     // this screen.
                     if (app::currentTourOverlay() && app::currentTourOverlay()->isVisible())
                         return true;
                     const int before = int(run.root->rootNavigator()->overlays().size());
                     app::showPageTour(shellTop(run), QStringLiteral("home"));
                     return overlayShown(run, before);
                 },
                 [](ScreenRun &) {
                     // Asks for the current overlay instead of one remembered from opening, so it
                     // holds for both ways the tour can appear: shown by the home page itself or
                     // asked for by this row.
                     return app::currentTourOverlay() && app::currentTourOverlay()->hasPicture();
                 }});
    // A brain change to the other brand's key that fails late (the accesses never answer
    // in time; the brain host shortens the change's limits once it has the user) and so
    // switches back: its screen is checked in the brand it came back to.
    // Last, so that a switch still under way when it is given up reaches no other row.
    t.push_back({QStringLiteral("dialog:brain_app_invalid"), unsigned(UserState::Admin),
                 [](ScreenRun &run) {
                     if (!pushRoute(run, QStringLiteral("about")))
                         return false;
                     // The diagnostics panel is looked for as a child of the page just pushed.
                     // pushRoute() has returned true by now, so there is a top page to search.
                     auto *panel = shellTop(run)->findChild<app::DiagnosticsPage *>();
                     if (!panel)
                         return false;
                     // Gives a key that differs from the one in force whichever that is: if the
                     // first literal is in force the second is taken, and in every other case the
                     // first. The same key would make this no change of brand.
                     const QString other = app::appKey() == QLatin1String("ruvo")
                                               ? QStringLiteral("corvalen")
                                               : QStringLiteral("ruvo");
                     // Signed in under the other key as well, so that the switch comes as far as
                     // that user's accesses (after the other brand's texts built the pages), which
                     // never answer in time.
                     run.storeUserFor(other);
                     // As long after the start as in a user's run: the loads the switch makes are
                     // due.
                     if (auto api = app::ApiClient::shared())
                         api->clearFetchThrottles();
                     // Both fields must be filled before the click, which starts the change with
                     // what they hold. The host is the run's failing one, so the change is meant
                     // to end in the failure box.
                     panel->state().brainUrlField()->setText(run.failingBrainHost);
                     panel->state().brainAppField()->setText(other);
                     panel->brainChangeButton()->click();
                     // Taken once and kept for the whole wait, so the box has to carry the title
                     // as it reads at this point.
                     const QString title = translate(QStringLiteral("brain_change_failed_title"));
                     const bool shown = waitUntil(
                         [&]() {
                             auto *route = run.root->rootNavigator()->currentRoute();
                             auto *box = route ? qobject_cast<app::AlertDialogBox *>(route->page())
                                               : nullptr;
                             // The title tells the failure box from other alert boxes, and the
                             // last condition holds the row back until the switch has ended.
                             // Without it the grab could be taken while the app is still on its
                             // way back to the first brand.
                             return box && box->options().title == title && box->isVisible() &&
                                    !app::brainSwitchRunning();
                         },
                         30s);
                     // The outcome is kept in `shown` and returned only at the end, because this
                     // reset and the return to the demo service are needed after a timeout as much
                     // as after a success. An early return would leave the failing host to later
                     // screens.
                     app::detail::resetAppSwitchForTesting();
                     // Back on the demo service for the screens after it.
                     if (auto api = app::ApiClient::shared()) {
                         api->setCurrentHost(run.serviceBase);
                         api->setHostReady(true);
                     }
                     return shown;
                 }});
    return t;
}

} // namespace

// Rows whose screens the check found faults on that are not fixed yet: they are left out
// of the run (and named in its output) until their fixes land.
const QStringList &awaitingFixes()
{
    static const QStringList rows = {};
    return rows;
}

// The reference stays valid until the program ends, so callers may keep pointers to rows. All of
// them share the same row functions, which therefore must not carry anything over from one run to
// the next.
const std::vector<ScreenRow> &screenTable()
{
    // A local static is initialised on the first call and once only, even if several threads
    // arrive together.
    static const std::vector<ScreenRow> table = buildTable();
    return table;
}

// Gives the route behind each "route:" row, in table order: mid(6) cuts the six characters of the
// prefix and section() keeps what stands before the first space. "route:init half way" becomes
// "init half way" and then "init". As "route:init" gives the same, "init" is listed twice; a
// caller that counts routes must allow for repeats.
QStringList routeRowNames()
{
    QStringList out;
    for (const ScreenRow &row : screenTable())
        if (row.name.startsWith(QLatin1String("route:")))
            out.append(row.name.mid(6).section(QLatin1Char(' '), 0, 0));
    return out;
}

} // namespace corvalen::testing::screencheck

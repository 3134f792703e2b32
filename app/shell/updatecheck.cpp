/*
 * Decides whether an app update is offered and leads the user through taking it. checkForUpdate
 * claims the shared "isUpdating" flag, refreshes the configuration when asked to, lets
 * evaluateUpdate turn the update map into an UpdateOffer, and shows the matching dialog. The
 * dialog's answer is awaited in a spawned task which shares the flag's hold, so the check itself
 * ends while its dialog may still be open. Accepting opens the link in a store build and the
 * download dialog otherwise; a forced offer then loops back into a new check.
 */
#include "app/shell/updatecheck.h"

#include <memory>

#include <QPointer>
#include <QWidget>

#include "app/content/state/configrefresh.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/versiontests.h"
#include "app/shell/updatedownloadview.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/largescreen.h"
#include "app/ui/linkopening.h"
#include "app/ui/loadingpopup.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

const QString kIsUpdating = QStringLiteral("isUpdating");
constexpr char32_t kUpdateIcon = 0xF020B;
constexpr char32_t kNoUpdateIcon = 0xE33C;
constexpr QRgb kNoUpdateYellow = 0xFFFBC02D;

void setUpdating(bool on)
{
    RemoteConfig::shared().updateMap().insert(kIsUpdating, on);
}

// Holds "isUpdating" for one check and lets it go when the check's last holder ends, by
// any path (an early return, a failure, a cancelled wait).
class UpdatingHold {
public:
    UpdatingHold() { setUpdating(true); }
    ~UpdatingHold() { release(); }
    // A copy would clear the flag at its own end while the original still counts on it, so holders
    // share one object through a shared_ptr.
    Q_DISABLE_COPY_MOVE(UpdatingHold)
    void release()
    {
        // Releases once only. After an early release a new check may already have set the flag for
        // itself, and this object's destructor, running later, must not clear it.
        if (m_held)
            setUpdating(false);
        m_held = false;
    }

private:
    bool m_held = true;
};

// Inside a page: while that page is in its navigator. Outside every page: always.
bool updateContextMounted(const QWidget *context)
{
    // Also the case of a QPointer whose widget was destroyed during a wait.
    if (!context)
        return false;
    // The walk starts at the widget itself, and the nearest enclosing page decides.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page->mounted();
    return true;
}

// A missing key and a null value both read as empty text, so callers need one isEmpty() test for
// their fallbacks.
QString updateText(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// The update dialog; a forced one cannot be put away by back or escape.
class UpdateDialog final : public AlertDialogBox {
public:
    UpdateDialog(AlertDialogOptions options, bool forced)
        : AlertDialogBox(std::move(options))
        , m_forced(forced)
    {}
    // Taps on the barrier are governed separately: checkForUpdate passes !forced as
    // barrierDismissible.
    bool allowPop() override { return !m_forced; }

private:
    bool m_forced;
};

toolkit::DialogOptions updateDialogOptions(const QString &name, bool barrierDismissible)
{
    toolkit::DialogOptions d;
    d.name = name;
    d.barrierDismissible = barrierDismissible;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    return d;
}

QCoro::Task<void> runForcedRecheck(UpdateCheckOptions options, QPointer<QWidget> context,
                                   bool hadContext)
{
    // A caller's widget that has gone ends the loop. Passing its null on would look like "no
    // context given" and move the dialog to the navigator's current context. Without a caller's
    // widget that search is wanted, so null goes through.
    if (hadContext && !context)
        co_return;
    co_await checkForUpdate({options.byChannel, true, options.manual}, context.data());
}

QCoro::Task<void> onUpdateDialogResult(QVariant result, UpdateOffer offer,
                                       UpdateCheckOptions options,
                                       std::shared_ptr<UpdatingHold> hold,
                                       QPointer<QWidget> context, bool hadContext)
{
    // Must come before any recheck: checkForUpdate returns at once while the flag is set, and a
    // forced update would then not be asked for again.
    hold->release();
    // Anything but true counts as a refusal, an empty result included. A refused forced offer
    // leads straight to the next check.
    if (result != QVariant(true)) {
        if (offer.forced)
            co_await runForcedRecheck(options, context, hadContext);
        co_return;
    }
    logEvent(QStringLiteral("in_app_update"));
    if (isStoreBuild()) {
        const QVariantMap noParams;
        const std::optional<QString> type = QStringLiteral("launch_url_update");
        co_await openLink(offer.link, false, noParams, type);
    } else {
        const QString title = translate(QStringLiteral("update_title"));
        // Waits until the download dialog has closed, so the recheck below does not put its dialog
        // over a running download.
        co_await showUpdateDownload(offer.link, title, offer.forced, context.data());
    }
    // Taking the update does not end a forced loop by itself; it ends once a fresh evaluation no
    // longer gives a forced offer.
    if (offer.forced)
        co_await runForcedRecheck(options, context, hadContext);
}

// Takes everything by value, because it runs on after checkForUpdate has returned and its locals
// are gone.
QCoro::Task<void> awaitUpdateDialog(QCoro::Task<QVariant> dialog, UpdateOffer offer,
                                    UpdateCheckOptions options, std::shared_ptr<UpdatingHold> hold,
                                    QPointer<QWidget> context, bool hadContext)
{
    const QVariant result = co_await std::move(dialog);
    co_await onUpdateDialogResult(result, std::move(offer), options, std::move(hold), context,
                                  hadContext);
}

QCoro::Task<void> awaitNoUpdateDialog(QCoro::Task<QVariant> dialog,
                                      std::shared_ptr<UpdatingHold> hold)
{
    // Keeping the hold during this wait makes further checks return at once while the dialog is
    // open.
    co_await std::move(dialog);
    hold->release();
}

AlertDialogOptions updateDialogContent(const UpdateOffer &offer)
{
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    AlertDialogOptions o;
    o.header = new toolkit::IconView(kUpdateIcon, 40, accent);
    o.title = translate(QStringLiteral("update_title"));
    o.message = offer.message;
    o.buttonText = translate(QStringLiteral("update_button"));
    o.textAlign = Qt::AlignLeft;
    return o;
}

AlertDialogOptions noUpdateDialogContent()
{
    const QColor yellow = QColor::fromRgba(kNoUpdateYellow);
    AlertDialogOptions o;
    o.header = new toolkit::IconView(kNoUpdateIcon, 60, yellow);
    o.title = translate(QStringLiteral("no_update_title"));
    o.titleColor = yellow;
    return o;
}

} // namespace

// One mutable object for the process; changes made through the reference apply to later reads.
UpdateCheckTimings &updateCheckTimings()
{
    static UpdateCheckTimings timings;
    return timings;
}

// Example in "force" mode, with app 1.2.0, version 1.3.0, manual_check_version 1.4.0 and
// force_version 1.2.5: a manual check offers 1.4.0, an automatic one 1.3.0, and both are forced.
// With force_version 1.2.0 the same offers can be declined.
UpdateOffer evaluateUpdate(const QVariantMap &updateMap, UpdateCheckOptions options)
{
    UpdateOffer offer;
    if (!options.byChannel || appChannel() == QLatin1String(kProductAppKey))
        offer.mode = QStringLiteral("force");
    else
        offer.mode = RemoteConfig::shared().value(QStringLiteral("update_all_channel"));

    const QString version = updateText(updateMap, QStringLiteral("version"));
    offer.target =
        options.manual ? updateText(updateMap, QStringLiteral("manual_check_version")) : version;
    // A manual check without a version of its own falls back to the general one; "0" then gives
    // the comparison a value when neither is set.
    if (offer.target.isEmpty())
        offer.target = version;
    if (offer.target.isEmpty())
        offer.target = QStringLiteral("0");

    const bool modeOffers =
        offer.mode == QLatin1String("check") || offer.mode == QLatin1String("force");
    // Without an offer only mode and target are filled; link and message stay empty and forced
    // stays false, even if force_version is newer than the app.
    offer.offered = modeOffers && isVersionNewer(offer.target, appVersion());
    if (!offer.offered)
        return offer;

    TranslateOptions t;
    t.params = {{QStringLiteral("new_version"), offer.target},
                {QStringLiteral("message"), updateText(updateMap, QStringLiteral("message"))}};
    offer.message = translate(QStringLiteral("has_update"), t);

    QString forceVersion = updateText(updateMap, QStringLiteral("force_version"));
    if (forceVersion.isEmpty())
        forceVersion = QStringLiteral("0");
    offer.forced =
        offer.mode == QLatin1String("force") && isVersionNewer(forceVersion, appVersion());

    // For language "de" and target 1.3.0, "manifest.plist?a=1" becomes
    // "manifest_de.plist?a=1&v=1.3.0". English keeps the plain name, and a link without "?" gets
    // "?v=1.3.0".
    QString url = updateText(updateMap, QStringLiteral("url"));
    const QString language = currentLanguage();
    if (language != QLatin1String("en") && url.contains(QLatin1String("manifest")))
        url.replace(QStringLiteral("manifest"), QStringLiteral("manifest_") + language);
    offer.link = url + (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
                 QStringLiteral("v=") + offer.target;
    return offer;
}

QCoro::Task<void> checkForUpdate(UpdateCheckOptions options, const QWidget *context)
{
    // Nothing suspends between this test and taking the hold, so two checks on the main thread
    // cannot both get past it.
    if (RemoteConfig::shared().updateMap().value(kIsUpdating).toBool())
        co_return;
    auto hold = std::make_shared<UpdatingHold>();

    const bool hadContext = context != nullptr;
    // The waits below can outlive the widget; the QPointer turns null then, and
    // updateContextMounted reports it as not mounted.
    QPointer<QWidget> ctx(const_cast<QWidget *>(context));
    if (!hadContext) {
        ctx = navigatorKey().currentContext();
        const UpdateCheckTimings timings = updateCheckTimings();
        // With the default timings this gives up after 60 polls of 500 ms, 30 seconds in all. The
        // context is then still null and the check ends at the mounted test below without a
        // dialog.
        for (int wait = 0; !ctx && wait < timings.contextPolls; ++wait) {
            co_await toolkit::sleepFor(timings.contextPoll);
            ctx = navigatorKey().currentContext();
        }
    }

    LoadingPopup popup;
    // Spawned, not awaited, so that the refresh runs while the popup is up. Automatic checks stay
    // invisible until they have an offer.
    if (options.manual && updateContextMounted(ctx))
        toolkit::spawn(showLoadingPopup(popup, ctx));

    if (options.refreshConfig) {
        RefreshConfigOptions refresh;
        refresh.maxAge = std::chrono::seconds(60);
        co_await refreshRemoteConfig(refresh);
    }

    // Read only after the refresh has been awaited, so the offer reflects the refreshed map.
    const UpdateOffer offer = evaluateUpdate(RemoteConfig::shared().updateMap(), options);
    if (!updateContextMounted(ctx)) {
        dismissLoadingPopup(popup);
        co_return;
    }

    if (offer.offered) {
        // Another wait during which the page can go, hence the second mounted test before the
        // dialog is built.
        if (!options.manual)
            co_await toolkit::sleepFor(updateCheckTimings().automaticDelay);
        dismissLoadingPopup(popup);
        if (updateContextMounted(ctx)) {
            auto *dialog = new UpdateDialog(updateDialogContent(offer), offer.forced);
            const toolkit::DialogOptions d =
                updateDialogOptions(QStringLiteral("updateDialog"), !offer.forced);
            // The copy of the hold keeps "isUpdating" set after this coroutine has ended, until
            // the dialog's result arrives.
            toolkit::spawn(awaitUpdateDialog(toolkit::showDialog(ctx, dialog, d), offer, options,
                                             hold, ctx, hadContext));
        }
    } else if (options.manual) {
        // Only a manual check reports that there is nothing new; an automatic one just ends, and
        // its hold clears the flag.
        dismissLoadingPopup(popup);
        const toolkit::DialogOptions d =
            updateDialogOptions(QStringLiteral("noUpdateDialog"), true);
        toolkit::spawn(awaitNoUpdateDialog(
            toolkit::showDialog(ctx, new AlertDialogBox(noUpdateDialogContent()), d), hold));
    }
    dismissLoadingPopup(popup);
}

QCoro::Task<QVariant> showUpdateDownload(QString link, QString title, bool forced,
                                         const QWidget *context)
{
    // Looks for the navigator's context once, without the polling of checkForUpdate.
    const QWidget *ctx = context ? context : navigatorKey().currentContext();
    if (!updateContextMounted(ctx))
        co_return QVariant();
    const toolkit::DialogOptions d = updateDialogOptions(QStringLiteral("updateDownload"), !forced);
    QVariant value = co_await toolkit::showDialog(ctx, new UpdateDownloadView(title, link), d);
    co_return value;
}

} // namespace corvalen::app

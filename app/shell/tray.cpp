/*
 * Puts an icon, a menu and a tooltip in the host's tray over method channels and acts on the
 * clicks that come back. initTray installs the refresh hooks, sends a first menu and registers the
 * event handler; each event then goes through handleTrayEvent, which finds the clicked id in the
 * stored menu and starts the show, hide or quit coroutine. Showing and hiding end in a refresh,
 * which rebuilds the menu from the tunnel, node and language state. The stored menu, the event
 * registration and the language watch live in one process-wide state, so the menu must be stored
 * before a click on it can be matched. Failed host calls are caught and mostly logged, so a broken
 * tray does not stop the start-up.
 */
#include "app/shell/tray.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/applog.h"
#include "app/foundation/assets.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/navigation.h"
#include "app/shell/registry.h"
#include "app/shell/startup.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

// The stop polls the tunnel until it is down; a stop still running past this has failed.
constexpr std::chrono::milliseconds kTrayStopLimit{15000};

// What a click does is decided on this side; the host is never told it. None marks entries that do
// nothing: the status line and the separators.
enum class TrayAction { None, Show, Hide, Quit };

// Pairs what the host draws with what a click on it starts. Only the item part is sent, and the id
// in it leads back to the action.
struct TrayEntry {
    TrayMenuItem item;
    TrayAction action = TrayAction::None;
};

struct TrayState {
    QList<TrayEntry> menu; // the menu set last
    bool eventsRegistered = false;
    // Doubles as the guard in initTray: while it holds a live connection, a second initTray does
    // not connect again.
    QMetaObject::Connection languageWatch;
    // Empty in normal running; trayEndProcess then uses the application's own exit.
    std::function<void(int)> exit;
};

TrayState &trayState()
{
    static TrayState state;
    return state;
}

int nextTrayItemId()
{
    // Ids start at 1 and are not reused. If initTray's list is the first to use the entries, Show
    // gets 1, Hide 2, the separator 3 and Quit 4; the status line gets 5 at the first full
    // refresh.
    static int counter = 0;
    return ++counter;
}

TrayEntry makeTrayEntry(TrayAction action, const char *type, const char *label, bool disabled)
{
    return {{nextTrayItemId(), QLatin1String(type), QLatin1String(label), disabled}, action};
}

// Each item is made at its first use and keeps its id for the life of the process.
TrayEntry &trayStatusItem()
{
    // The first menu leaves this entry out, and trayRefreshIn overwrites the label before it adds
    // the entry.
    static TrayEntry entry =
        makeTrayEntry(TrayAction::None, "normal", "Status: Disconnected", true);
    return entry;
}

TrayEntry &traySeparatorItem()
{
    // The refreshed menu holds this entry twice, under one id. Its action is None, so it does not
    // matter which of the two a lookup finds.
    static TrayEntry entry = makeTrayEntry(TrayAction::None, "separator", "", true);
    return entry;
}

TrayEntry &trayShowItem()
{
    // The English label shows only until the first full refresh writes the translated one into
    // this same object; Hide and Quit work alike.
    static TrayEntry entry = makeTrayEntry(TrayAction::Show, "normal", "Show", false);
    return entry;
}

TrayEntry &trayHideItem()
{
    static TrayEntry entry = makeTrayEntry(TrayAction::Hide, "normal", "Hide", false);
    return entry;
}

TrayEntry &trayQuitItem()
{
    static TrayEntry entry = makeTrayEntry(TrayAction::Quit, "normal", "Quit", false);
    return entry;
}

// One call; anything but a success in time throws, with the host's code and message.
QCoro::Task<QVariant> trayInvoke(QString channelName, QString method, QVariant arguments)
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        throw AppError(QStringLiteral("no channel to ") + channelName);
    toolkit::MethodChannel channel(messenger, channelName);
    auto call = channel.invokeMethod(method, arguments);
    // An empty response means that the limit ran out, which is a different case from an answer
    // that carries an error.
    const auto response = co_await toolkit::withTimeout(std::move(call), kTrayCallLimit);
    if (!response)
        throw AppError(QStringLiteral("%1 did not answer %2 within %3 ms")
                           .arg(channelName, method)
                           .arg(kTrayCallLimit.count()));
    if (response->isError())
        throw AppError(QStringLiteral("%1 %2: %3 %4")
                           .arg(channelName, method, response->code, response->message));
    // With timeout and error ruled out, an answer that is no success can only mean that the host
    // does not know the method.
    if (!response->isSuccess())
        throw AppError(QStringLiteral("%1 %2: not implemented").arg(channelName, method));
    co_return response->value;
}

QCoro::Task<QVariant> trayCall(QString method, QVariant arguments = {})
{
    QString channel = QLatin1String(kTrayChannel);
    co_return co_await trayInvoke(std::move(channel), std::move(method), std::move(arguments));
}

// The parameters are taken by value because the task may be awaited long after the call, as
// trayRefreshIn does with "isVisible"; references could dangle by then.
QCoro::Task<QVariant> trayWindowCall(QString method, QVariant arguments = {})
{
    QString channel = QLatin1String(kWindowManagerChannel);
    co_return co_await trayInvoke(std::move(channel), std::move(method), std::move(arguments));
}

QString trayErrorText(std::exception_ptr error)
{
    // Rethrowing is the way to learn the type behind the pointer, so `error` must not be null. The
    // first matching handler wins, which is why AppError, with its own message, stands before the
    // general one.
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<void> traySetMenu(QList<TrayEntry> menu)
{
    QVariantList items;
    for (const TrayEntry &entry : menu) {
        items.append(QVariantMap{{QStringLiteral("id"), entry.item.id},
                                 {QStringLiteral("type"), entry.item.type},
                                 {QStringLiteral("label"), entry.item.label},
                                 {QStringLiteral("disabled"), entry.item.disabled}});
    }
    QString method = QStringLiteral("setContextMenu");
    QVariant arguments = QVariantMap{{QStringLiteral("items"), items}};
    // If the host refuses the menu, this throws and the stored menu stays the earlier one, which
    // is still what the user can click.
    co_await trayCall(std::move(method), std::move(arguments));
    // Clicks are looked up in the menu that the tray shows.
    trayState().menu = std::move(menu);
}

void answerTrayEvent(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    // Answered before the event is handled, so the host learns only that it arrived. Unknown
    // methods get a success too, and a later failure goes to the log instead.
    result->success();
    tray::handleTrayEvent(call.method, call.arguments);
}

// Awaits a call whose result nobody needs and turns a failure into a log line, so that the
// caller's next step, such as the menu refresh, still runs.
QCoro::Task<void> trayRunGuarded(QCoro::Task<QVariant> task)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logTrayError(trayErrorText(failure));
}

QCoro::Task<void> trayPopUpMenu()
{
    QString method = QStringLiteral("popUpContextMenu");
    co_await trayRunGuarded(trayCall(std::move(method)));
}

void trayEndProcess(int code)
{
    // QCoreApplication::exit only tells the event loop to leave and then returns, so code after
    // this call still runs.
    if (trayState().exit)
        trayState().exit(code);
    else
        QCoreApplication::exit(code);
}

// Each step must succeed before the next: stop the tunnel, check that it is down, and only then
// destroy the window. Any failure throws, and quitFromTray ends the process itself in that case.
QCoro::Task<void> trayStopAndDestroy()
{
    auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    if (!vpn)
        throw AppError(QStringLiteral("no tunnel service to stop"));
    const bool stopped = co_await toolkit::withTimeout(vpn->stopVpn(), kTrayStopLimit);
    if (!stopped)
        throw AppError(
            QStringLiteral("the tunnel did not stop within %1 ms").arg(kTrayStopLimit.count()));
    // A stop that returned in time does not by itself prove that the tunnel is down, so the
    // service is asked again before the window goes.
    if (vpn->isTunnelUp())
        throw AppError(QStringLiteral("the tunnel is still up"));
    QString destroy = QStringLiteral("destroy");
    co_await trayWindowCall(std::move(destroy));
}

// The menu and the tooltip from the state that `context` sees.
QCoro::Task<void> trayRefreshIn(QPointer<QWidget> context)
{
    try {
        QString isVisible = QStringLiteral("isVisible");
        // Asked first, awaited when the menu is put together.
        QCoro::Task<QVariant> visible = trayWindowCall(std::move(isVisible));
        // `context` is read only here and for the node model below, both before this coroutine
        // first suspends, so the widget cannot be deleted in between. Keep such reads above the
        // first co_await.
        const LocaleModel *locale = toolkit::readModel<LocaleModel>(context);
        const TranslationStore &store = locale ? locale->store() : TranslationStore::shared();
        auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
        TrayTunnelState state;
        if (vpn) {
            state = {vpn->isConnected(), vpn->isTunnelUp(), vpn->internetState(),
                     vpn->internetChecksRunning()};
        }
        QString regionText;
        if (state.connected) {
            const NodeModel *nodes = toolkit::readModel<NodeModel>(context);
            std::optional<QString> region;
            if (nodes && nodes->nodeSelection())
                region = nodes->nodeSelection()->region;
            static const TranslationMaps noNames;
            regionText = trayRegionText(region, store, nodes ? nodes->regionNames() : noNames);
        }
        const QString status = trayStatusText(store, state, regionText);
        const QString toolTip = trayToolTipText(store, status);
        // A reference, so the label is changed in the one lasting entry. The menu below takes
        // copies, and they must be made after the relabelling.
        TrayEntry &statusItem = trayStatusItem();
        statusItem.item.label = status;
        trayShowItem().item.label = store.translate(QStringLiteral("tray_show"));
        trayHideItem().item.label = store.translate(QStringLiteral("tray_hide"));
        trayQuitItem().item.label = store.translate(QStringLiteral("tray_quit"));

        // If the visibility call failed, its exception surfaces here and the catch below logs it;
        // the host keeps its present menu and tooltip.
        const QVariant shown = co_await std::move(visible);
        QList<TrayEntry> menu{statusItem, traySeparatorItem(), trayShowItem()};
        // Hide is offered only for a visible window. Visible gives six entries: status, separator,
        // Show, Hide, separator, Quit; hidden gives five. An answer that does not convert to true
        // counts as hidden.
        if (shown.toBool())
            menu.append(trayHideItem());
        menu.append(traySeparatorItem());
        menu.append(trayQuitItem());
        co_await traySetMenu(std::move(menu));
        QString setToolTip = QStringLiteral("setToolTip");
        QVariant arguments = QVariantMap{{QStringLiteral("toolTip"), toolTip}};
        co_await trayCall(std::move(setToolTip), std::move(arguments));
    } catch (...) {
        logTrayError(trayErrorText(std::current_exception()));
    }
}

} // namespace

// For failures the app carries on after. A failure that must be traceable in release builds goes
// to prodLog, as in quitFromTray.
void logTrayError(const QString &text)
{
    debugLog(QStringLiteral("Tray error: ") + text);
}

QString trayRegionText(const std::optional<QString> &region, const TranslationStore &store,
                       const TranslationMaps &regionNames)
{
    if (!region)
        return QString(QLatin1String(""));
    const QString &code = *region;
    const QStringList keys{code, languagePartOf(code)};
    // Two lookups, the later one winning: this one uses the store's own texts and falls back to
    // the bare code, and the next uses the region names and falls back to this result. An
    // untranslated region therefore still shows its code.
    const QString translated = store.translateFirst(keys, {.defaultText = code});
    return store.translateFirst(keys, {.defaultText = translated, .data = &regionNames});
}

QString trayStatusText(const TranslationStore &store, const TrayTunnelState &state,
                       const QString &regionText)
{
    // Checked first, so the tunnel and internet values play no part while there is no connection.
    if (!state.connected)
        return store.translate(QStringLiteral("tray_status_disconnected"));
    QStringList keys;
    if (state.tunnelUp && state.internetState == 1) {
        keys = {QStringLiteral("tray_status_connected")};
    } else if (state.internetChecksRunning > 0) {
        // The keys run from the most exact text to the plainest, so a language without the newer
        // texts still gets a line. For example, connected with the tunnel up, internetState 0 and
        // 2 checks running starts at "validating"; with 0 checks running it starts at
        // "internet_unverified".
        keys = {QStringLiteral("tray_status_validating"),
                QStringLiteral("tray_status_internet_unverified"),
                QStringLiteral("tray_status_connected")};
    } else {
        keys = {QStringLiteral("tray_status_internet_unverified"),
                QStringLiteral("tray_status_connected")};
    }
    return store.translateFirst(keys, {.params = {{QStringLiteral("region"), regionText}}});
}

QString trayToolTipText(const TranslationStore &store, const QString &statusText)
{
    const QString name = store.appDisplayName();
    // With the name "Demo" and the status "Connected" this gives "Demo ( Connected )".
    const QString plain = name + QStringLiteral(" ( ") + statusText + QStringLiteral(" )");
    // Optional: the files carry no such text, so the plain form shows unless the service
    // sends one.
    const QStringList keys{QStringLiteral("tray_tooltip")};
    return store.translateFirst(keys,
                                {.defaultText = plain,
                                 .params = {{QStringLiteral("app_name"), name},
                                            {QStringLiteral("connection_status"), statusText}}});
}

// May run again: the language watch and the event handler are each set up once, while the hooks,
// icon and menu are simply set anew. The window argument is not used, as the window is reached
// over its channel.
QCoro::Task<void> initTray(QWidget *)
{
    setTrayHooks([] { toolkit::spawn(tray::updateTrayIcon()); },
                 [] { toolkit::spawn(tray::refreshTrayMenu()); });
    toolkit::spawn(tray::updateTrayIcon());
    // New texts (the asset file merged, the service's texts, a language switch) relabel the
    // menu; the window's title follows them at the app root.
    if (!trayState().languageWatch) {
        TranslationStore *texts = &TranslationStore::shared();
        // After the change, not inside it: a change may come while a model is being made.
        trayState().languageWatch =
            QObject::connect(texts, &TranslationStore::changed, texts, [texts] {
                QTimer::singleShot(0, texts, [] { toolkit::spawn(tray::refreshTrayMenu()); });
            });
    }
    try {
        // A plain menu that needs no screen tree, so the tray works before refreshTrayMenu can
        // read any state. Hide is included without asking whether the window is visible.
        QList<TrayEntry> menu{trayShowItem(), trayHideItem(), traySeparatorItem(), trayQuitItem()};
        co_await traySetMenu(std::move(menu));
    } catch (...) {
        logTrayError(trayErrorText(std::current_exception()));
    }
    // Reached even if the menu call failed, since that was caught above. Without a messenger the
    // flag stays false, so a later initTray tries again.
    if (!trayState().eventsRegistered) {
        if (toolkit::BinaryMessenger *messenger = appMessenger()) {
            toolkit::MethodChannel(messenger, QLatin1String(kTrayEventsChannel))
                .setMethodCallHandler(&answerTrayEvent);
            trayState().eventsRegistered = true;
        } else {
            logTrayError(QStringLiteral("no channel for the tray's events"));
        }
    }
}

QCoro::Task<void> updateWindowTitle(const LocaleModel *model)
{
    // Without a model the name comes from the free function, which needs no widget tree.
    const QString title = model ? model->appDisplayName() : appDisplayName();
    try {
        QString method = QStringLiteral("setTitle");
        QVariant arguments = QVariantMap{{QStringLiteral("title"), title}};
        co_await trayWindowCall(std::move(method), std::move(arguments));
    } catch (...) {
        // A title that could not be set stays as it was; nothing to tell anyone.
    }
}

QCoro::Task<void> updateWindowTitle()
{
    co_await updateWindowTitle(nullptr);
}

namespace tray {

QCoro::Task<void> updateTrayIcon()
{
    try {
        auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
        // Without a tunnel service this is false and the plain icon is used.
        const bool verified = vpn && vpn->isTunnelUp() && vpn->internetState() == 1;
        // Verified gives a path ending in "app_icon_check.png", otherwise "app_icon.png". The
        // {{source}} part is passed on as it stands to resolveAssetOrIcon.
        QString path = QStringLiteral("assets/images/alias/{{source}}/app_icon") +
                       (verified ? QStringLiteral("_check") : QString()) + QStringLiteral(".png");
        const QString asset = co_await resolveAssetOrIcon(std::move(path));
        const QString file = assetFile(asset);
        QString method = QStringLiteral("setIcon");
        // The host gets a file path where there is one, and the asset's own name where assetFile
        // returns nothing.
        QVariant arguments =
            QVariantMap{{QStringLiteral("iconPath"), file.isEmpty() ? asset : file},
                        {QStringLiteral("isTemplate"), false},
                        {QStringLiteral("iconPosition"), QStringLiteral("left")}};
        co_await trayCall(std::move(method), std::move(arguments));
    } catch (...) {
        logTrayError(trayErrorText(std::current_exception()));
    }
}

QCoro::Task<void> refreshTrayMenu()
{
    // Before the screen tree exists there is nothing to read the state from.
    QWidget *context = navigatorKey().currentContext();
    if (context)
        co_await trayRefreshIn(context);
}

QCoro::Task<void> showMainWindow()
{
    QString method = QStringLiteral("show");
    co_await trayRunGuarded(trayWindowCall(std::move(method)));
    // Must follow the window call: the refresh asks the host whether the window is visible, and
    // that answer decides whether Hide is in the menu.
    co_await refreshTrayMenu();
}

QCoro::Task<void> hideMainWindow()
{
    QString method = QStringLiteral("hide");
    co_await trayRunGuarded(trayWindowCall(std::move(method)));
    co_await refreshTrayMenu();
}

QCoro::Task<void> quitFromTray()
{
    // Not awaited, so the window can go at once while the tunnel takes up to 15 seconds to stop.
    toolkit::spawn(hideMainWindow());
    std::exception_ptr failure;
    try {
        co_await trayStopAndDestroy();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Not the debug log, which keeps nothing in release builds: a quit that went wrong
        // must leave a trace.
        prodLog(QStringLiteral("Tray error: ") + trayErrorText(failure));
        // The user asked to quit, so the process ends even if the tunnel or the window did not
        // obey, and with code 0 all the same.
        trayEndProcess(0);
    }
}

QList<TrayMenuItem> currentMenu()
{
    QList<TrayMenuItem> items;
    for (const TrayEntry &entry : trayState().menu)
        items.append(entry.item);
    return items;
}

void handleTrayEvent(const QString &method, const QVariant &arguments)
{
    if (method == u"onTrayIconMouseDown") {
        toolkit::spawn(showMainWindow());
    } else if (method == u"onTrayIconRightMouseDown") {
        toolkit::spawn(trayPopUpMenu());
    } else if (method == u"onTrayMenuItemClick") {
        bool ok = false;
        const int id = arguments.toMap().value(QStringLiteral("id")).toInt(&ok);
        // A missing or non-numeric id is dropped here; otherwise it would be looked up as 0.
        if (!ok)
            return;
        // The search covers the menu the host accepted last, so a click with an id that is no
        // longer in it does nothing.
        for (const TrayEntry &entry : trayState().menu) {
            if (entry.item.id != id)
                continue;
            switch (entry.action) {
            case TrayAction::Show:
                toolkit::spawn(showMainWindow());
                break;
            case TrayAction::Hide:
                toolkit::spawn(hideMainWindow());
                break;
            case TrayAction::Quit:
                toolkit::spawn(quitFromTray());
                break;
            case TrayAction::None:
                break;
            }
            // Leaves the loop at once, because the action just started can replace the stored menu
            // through its refresh.
            return;
        }
    }
}

void setTrayExitForTesting(std::function<void(int code)> exit)
{
    trayState().exit = std::move(exit);
}

void resetTrayForTesting()
{
    // The handler and the language watch must be released before the state is emptied, since the
    // flag and the connection needed for that are part of it.
    if (trayState().eventsRegistered) {
        if (toolkit::BinaryMessenger *messenger = appMessenger())
            toolkit::MethodChannel(messenger, QLatin1String(kTrayEventsChannel))
                .setMethodCallHandler({});
    }
    QObject::disconnect(trayState().languageWatch);
    // Also drops the exit function set for testing. The menu entries and the id counter are
    // statics of their own, so ids and last labels carry over to the next test.
    trayState() = {};
    setTrayHooks({}, {});
}

} // namespace tray

} // namespace corvalen::app

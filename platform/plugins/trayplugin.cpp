/*
 * Puts the app's icon, tooltip and menu into the desktop's tray and reports presses and clicks
 * back to the app. A channel call is checked in handleMethodCall, its valid value is kept, and
 * then it goes to the backend if a tray is there. Presses travel the other way, from Qt's signals
 * through the backend's callbacks to sendEvent. The backend puts off Qt's first look for a tray
 * until one can be found; m_decided records that the look has happened. When a tray is found,
 * onAvailable makes the plugin set the kept values again.
 */
#include "platform/plugins/trayplugin.h"

#include <cstdlib>

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include "platform/plugins/trayplugin_p.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/codec/standardcodec.h"
#include "toolkit/image/imagefile.h"

#include <xcb/xcb.h>

namespace corvalen::platform {

namespace {

Q_LOGGING_CATEGORY(lcTray, "corvalen.host.tray")

constexpr char kTrayInvalidArgument[] = "INVALID_ARGUMENT";

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Whether the X display has an XEmbed tray: the selection "_NET_SYSTEM_TRAY_S<screen>" has
// an owner. False off X.
bool xembedTrayPresent()
{
    const auto *x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // The screen is the part after the dot of the display name (":0.1"), 0 without one.
    const QByteArray display = qgetenv("DISPLAY");
    // The dot counts only after the last colon, since a host name may hold dots too: ":0.1" gives
    // "1", while "a.b:0" has its dot at 1 and its colon at 3 and gives "0".
    const qsizetype dot = display.lastIndexOf('.');
    const qsizetype colon = display.lastIndexOf(':');
    const QByteArray screen = dot > colon ? display.mid(dot + 1) : QByteArray("0");
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + screen;
    // The 1 asks for the atom only if it exists already. Without it the query would create the
    // name on the server; with it, a name no client has used comes back as XCB_ATOM_NONE. The
    // reply is allocated by xcb and must be freed here.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

// The backend on QSystemTrayIcon. Icon and menu are created together on first use by icon(), so a
// method that touches m_menu calls icon() first. m_hostSignal is the context object of the D-Bus
// connections and of the queued call in settle(), so none of their lambdas runs once the backend
// is gone.
class SystemTrayBackend final : public TrayBackend {
public:
    SystemTrayBackend()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Without a session bus no watcher can appear later, so there is nothing to wait for;
        // qtMayLook() then lets Qt look at once.
        if (!bus.isConnected())
            return;
        // A panel that starts after the app registers the watcher then; its host may follow
        // a moment later.
        m_watcher = std::make_unique<QDBusServiceWatcher>(
            kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration);
        // Two paths lead to trayArrived(): a watcher that registers is asked whether it has a host
        // already, and the watcher's own signal tells of a host that comes afterwards. Listening
        // to one alone would miss the other order.
        QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, &m_hostSignal,
                         [this](const QString &) { askForTheHost(); });
        bus.connect(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), &m_hostSignal, SLOT(relay()));
        QObject::connect(&m_hostSignal, &detail::TrayHostSignal::hostRegistered, &m_hostSignal,
                         [this]() { trayArrived(); });
    }

    ~SystemTrayBackend() override
    {
        // The menu is not a child of the icon; both go together.
        m_icon.reset();
        m_menu.reset();
    }

    bool available() const override
    {
        // Until the look has been made, a call must not reach isSystemTrayAvailable(), as that
        // would fix Qt's choice too early. Once m_decided is set, Qt is asked directly, so the
        // answer can still change as panels come and go.
        if (!m_decided) {
            if (!qtMayLook())
                return false;
            settle();
        }
        return QSystemTrayIcon::isSystemTrayAvailable();
    }

    bool setIcon(const QString &file) override
    {
        // The file is read before the icon is touched, so an unreadable one leaves the former icon
        // in place.
        const QPixmap pixmap = toolkit::readPixmapFile(file);
        if (pixmap.isNull())
            return false;
        icon().setIcon(QIcon(pixmap));
        // A tooltip or menu set earlier creates the icon but leaves it hidden; it becomes visible
        // here, once it has a picture.
        icon().show();
        return true;
    }

    void setToolTip(const QString &text) override { icon().setToolTip(text); }

    // The desktop knows the menu's items by ids of its own (dbusmenu): a menu whose items are
    // the ones shown already, in their order, keeps them and only hides, shows and relabels,
    // so that a click the desktop sends for an item it has read still finds it.
    void setMenu(const QList<TrayMenuEntry> &entries) override
    {
        // Called for its side effect as well: it creates m_menu, which the lines below use.
        QSystemTrayIcon &tray = icon();
        QStringList keys;
        int separators = 0;
        // Separators are numbered by their place among the separators, as their ids play no part:
        // items 1, 2, separator, 3 give the keys "1", "2", "-1", "3".
        for (const TrayMenuEntry &entry : entries)
            keys.append(entry.separator ? QStringLiteral("-%1").arg(++separators)
                                        : QString::number(entry.id));
        // With "1", "2", "-1", "3" in the menu, a list of 1, separator, 3 sits at 0, 2, 3 and is
        // done in place, item 2 being hidden. A list of 3, 1 sits at 3, 0 and forces a rebuild, as
        // does a new id. An empty list would pass isInOrder(), so it is sent to the rebuild, which
        // empties the menu.
        const bool inPlace = !keys.isEmpty() && isInOrder(keys);
        if (!inPlace) {
            // Clearing deletes the actions the menu owns, so the pointers in m_actions must be
            // dropped with them.
            m_menu->clear();
            m_keys.clear();
            m_actions.clear();
            for (const TrayMenuEntry &entry : entries) {
                QAction *action =
                    entry.separator ? m_menu->addSeparator() : m_menu->addAction(entry.label);
                if (!entry.separator) {
                    const int id = entry.id;
                    // The callback is looked up at the click and not captured, so it may be set
                    // after the menu is built.
                    QObject::connect(action, &QAction::triggered, m_menu.get(), [this, id]() {
                        if (onItemClicked)
                            onItemClicked(id);
                    });
                }
                m_actions.append(action);
            }
            m_keys = keys;
        }
        // Hidden items stay in m_keys and m_actions, which run in parallel, so a later list can
        // bring them back with the same action.
        for (qsizetype i = 0; i < m_keys.size(); ++i)
            m_actions.at(i)->setVisible(keys.contains(m_keys.at(i)));
        // An entry's index differs from its action's index while items are hidden, so the action
        // is found through its key.
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QAction *action = m_actions.at(m_keys.indexOf(keys.at(i)));
            if (!entries.at(i).separator)
                action->setText(entries.at(i).label);
            action->setEnabled(!entries.at(i).disabled);
        }
        if (tray.contextMenu() != m_menu.get())
            tray.setContextMenu(m_menu.get());
    }

    void popUpMenu() override
    {
        // Makes sure the menu exists, even if no menu has been set yet.
        icon();
        m_menu->popup(QCursor::pos());
    }

private:
    // Qt's first look fixes its choice for the process: while a session bus has no watcher
    // and the display no XEmbed tray, it would settle on no tray at all.
    static bool qtMayLook()
    {
        // With no bus to wait on, the look may go ahead. Otherwise it needs a registered watcher
        // or an XEmbed tray; a failed query yields false and counts as no watcher.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return true;
        return bus.interface()->isServiceRegistered(kWatcherService).value() || xembedTrayPresent();
    }

    // The watcher came: once it has a host, the tray is there.
    void askForTheHost()
    {
        if (m_decided)
            return;
        // Reads the watcher's property through the standard Properties interface. The call is
        // asynchronous, so a slow watcher does not block the main thread; after kHostAskLimitMs
        // milliseconds it ends as an error and changes nothing.
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        auto *pending = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(get, kHostAskLimitMs), &m_hostSignal);
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, &m_hostSignal,
                         [this](QDBusPendingCallWatcher *call) {
                             const QDBusPendingReply<QDBusVariant> reply = *call;
                             call->deleteLater();
                             // Without a host yet, its "StatusNotifierHostRegistered" brings the
                             // tray.
                             if (!reply.isError() && reply.value().variant().toBool())
                                 trayArrived();
                         });
    }

    // Reached from the property's answer and from the host signal, possibly from both; the flag
    // makes the second arrival do nothing.
    void trayArrived()
    {
        if (!m_decided)
            settle();
    }

    // Qt looks now. A tray found then gets what was set while there was none, after the
    // call under way (whose own value is among those kept).
    void settle() const
    {
        // Set before the look and never cleared, whatever the look finds: Qt keeps its choice for
        // the process, so a second look would gain nothing. It is mutable because available(),
        // which is const, may be what triggers the look.
        m_decided = true;
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        // A zero timer runs once control is back in the event loop. If available() led here from a
        // channel call, that call has stored its value by then, and setting it a second time
        // changes nothing.
        QTimer::singleShot(0, &m_hostSignal, [this]() {
            if (onAvailable)
                onAvailable();
        });
    }

    QSystemTrayIcon &icon()
    {
        if (!m_icon) {
            m_menu = std::make_unique<QMenu>();
            m_icon = std::make_unique<QSystemTrayIcon>();
            // Other reasons, such as a double or middle click, are ignored.
            QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                             [this](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger && onPrimaryPress)
                                     onPrimaryPress();
                                 else if (reason == QSystemTrayIcon::Context && onSecondaryPress)
                                     onSecondaryPress();
                             });
        }
        return *m_icon;
    }

    // Whether every one of `keys` is among the menu's items, in the same order.
    bool isInOrder(const QStringList &keys) const
    {
        // Starting at -1 lets the first key match at 0. An unknown key also yields -1 and so fails
        // the same test, as does a key that occurs twice.
        qsizetype last = -1;
        for (const QString &key : keys) {
            const qsizetype at = m_keys.indexOf(key);
            if (at <= last)
                return false;
            last = at;
        }
        return true;
    }

    static constexpr int kHostAskLimitMs = 5000;

    // False until settle() has made Qt look for a tray.
    mutable bool m_decided = false;
    detail::TrayHostSignal m_hostSignal;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QStringList m_keys;         // of the menu's actions: the app's id, or "-<n>" for a separator
    QList<QAction *> m_actions; // owned by the menu
};

// Turns the call's arguments into entries, all or none: the first bad item sets `error` and
// discards those read before it. Arguments that are no map yield no "items" and fail the list
// test.
std::optional<QList<TrayMenuEntry>> trayMenuEntries(const QVariant &arguments, QString &error)
{
    const QVariant items = arguments.toMap().value(QStringLiteral("items"));
    if (items.typeId() != QMetaType::QVariantList) {
        error = QStringLiteral("\"items\" must be a list");
        return std::nullopt;
    }
    QList<TrayMenuEntry> entries;
    for (const QVariant &item : items.toList()) {
        const QVariantMap map = item.toMap();
        const QVariant id = map.value(QStringLiteral("id"));
        const QString type = map.value(QStringLiteral("type")).toString();
        // An integer may arrive as Int or LongLong, so both types are taken. A text such as "3" is
        // refused, though toInt() would convert it.
        if (item.typeId() != QMetaType::QVariantMap ||
            (id.typeId() != QMetaType::Int && id.typeId() != QMetaType::LongLong) ||
            (type != u"normal" && type != u"separator")) {
            error = QStringLiteral(
                "each item needs an integer \"id\" and a \"type\" of normal or separator");
            return std::nullopt;
        }
        // Label and disabled are optional: without them the item has an empty text and is enabled.
        entries.append({id.toInt(), type == u"separator",
                        map.value(QStringLiteral("label")).toString(),
                        map.value(QStringLiteral("disabled")).toBool()});
    }
    return entries;
}

} // namespace

std::shared_ptr<TrayBackend> makeSystemTrayBackend()
{
    return std::make_shared<SystemTrayBackend>();
}

// Fills in the backend's callbacks, so `backend` must not be null.
TrayPlugin::TrayPlugin(std::shared_ptr<TrayBackend> backend)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_backend(std::move(backend))
{
    m_backend->onPrimaryPress = [this]() { sendEvent(QStringLiteral("onTrayIconMouseDown")); };
    m_backend->onSecondaryPress = [this]() {
        // The clock starts before the event goes out, so that a "popUpContextMenu" sent in answer
        // finds it running.
        m_secondaryPress.start();
        sendEvent(QStringLiteral("onTrayIconRightMouseDown"));
    };
    m_backend->onItemClicked = [this](int id) {
        sendEvent(QStringLiteral("onTrayMenuItemClick"), QVariantMap{{QStringLiteral("id"), id}});
    };
    m_backend->onAvailable = [this]() { applyKept(); };
}

void TrayPlugin::applyKept()
{
    // The file is looked for again, as it may have been removed since it was kept; a missing one
    // is passed over silently, and an unreadable one is logged. No call is waiting for an answer
    // here.
    if (!m_keptIcon.isEmpty() && QFileInfo(m_keptIcon).isFile() && !m_backend->setIcon(m_keptIcon))
        qCWarning(lcTray) << "the kept tray icon cannot be read:" << m_keptIcon;
    // An optional tells a tooltip set to empty text, which is applied, from one never set.
    if (m_keptToolTip)
        m_backend->setToolTip(*m_keptToolTip);
    if (m_keptMenu)
        m_backend->setMenu(*m_keptMenu);
}

TrayPlugin *TrayPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return registerWith(registry, makeSystemTrayBackend());
}

TrayPlugin *TrayPlugin::registerWith(toolkit::PluginRegistry &registry,
                                     std::shared_ptr<TrayBackend> backend)
{
    return install(registry, std::make_shared<TrayPlugin>(std::move(backend)));
}

void TrayPlugin::handleMethodCall(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    const QString &method = call.method;
    // Unknown methods are turned away before available() is asked, since that question can make
    // Qt's one-time choice.
    if (method != u"setContextMenu" && method != u"setToolTip" && method != u"setIcon" &&
        method != u"popUpContextMenu") {
        result->notImplemented();
        return;
    }
    const QVariantMap arguments = call.arguments.toMap();
    // What is asked for while there is no tray is kept for a tray that comes later; the
    // answer is the same for every call then.
    const bool available = m_backend->available();
    const auto refuse = [&result](const QString &why) {
        result->error(QLatin1String(kTrayInvalidArgument), why);
    };
    const auto unavailable = [&result]() {
        result->error(QStringLiteral("TRAY_UNAVAILABLE"),
                      QStringLiteral("the desktop has no system tray"));
    };
    // The branches share one order: keep a valid value, answer that there is no tray, then refuse
    // bad arguments. So a bad value never replaces a kept one, and without a tray it answers
    // "TRAY_UNAVAILABLE" rather than "INVALID_ARGUMENT".
    if (method == u"setContextMenu") {
        QString error;
        const auto entries = trayMenuEntries(call.arguments, error);
        if (entries)
            m_keptMenu = *entries;
        if (!available)
            return unavailable();
        if (!entries)
            return refuse(error);
        m_backend->setMenu(*entries);
    } else if (method == u"setToolTip") {
        const QVariant text = arguments.value(QStringLiteral("toolTip"));
        const bool valid = text.typeId() == QMetaType::QString;
        if (valid)
            m_keptToolTip = text.toString();
        if (!available)
            return unavailable();
        if (!valid)
            return refuse(QStringLiteral("\"toolTip\" must be a text"));
        m_backend->setToolTip(text.toString());
    } else if (method == u"setIcon") {
        const QString path = arguments.value(QStringLiteral("iconPath")).toString();
        // Only the file's existence is checked before the path is kept; whether it holds an image
        // shows when the backend reads it.
        const bool file = !path.isEmpty() && QFileInfo(path).isFile();
        if (file)
            m_keptIcon = path;
        if (!available)
            return unavailable();
        if (!file || !m_backend->setIcon(path))
            return refuse(QStringLiteral("no image at \"%1\"").arg(path));
    } else {
        // A pop-up is not kept: a menu opening by itself when a tray comes later would answer no
        // press.
        if (!available)
            return unavailable();
        // The desktop opened the menu for the press the app answers with this call.
        const bool desktopOpened =
            m_secondaryPress.isValid() && m_secondaryPress.elapsed() < kDesktopMenuWindow.count();
        // One press excuses one call. With a press at 0 ms, a call at 300 ms opens nothing, while
        // another at 500 ms finds the timer invalid and opens the menu.
        m_secondaryPress.invalidate();
        if (!desktopOpened)
            m_backend->popUpMenu();
    }
    result->success();
}

void TrayPlugin::sendEvent(const QString &method, const QVariant &arguments)
{
    // Without a messenger there is no one to tell, and the event is dropped rather than queued.
    toolkit::BinaryMessenger *target = messenger();
    if (!target)
        return;
    const QByteArray message = toolkit::StandardCodec::encodeMethodCall({method, arguments});
    // The answer carries no data the host needs; it is decoded only to log a refusal. The method
    // name is captured by copy so the callback does not depend on this call's arguments, and the
    // codec's exception is caught so that it does not leave the callback.
    target->send(QLatin1String(kEventChannelName), message, [method](const QByteArray &reply) {
        try {
            const auto response = toolkit::StandardCodec::decodeResponse(reply);
            if (!response.isSuccess())
                qCWarning(lcTray) << "the app did not take the tray event" << method;
        } catch (const toolkit::CodecError &error) {
            qCWarning(lcTray) << "malformed answer to a tray event:" << error.what();
        }
    });
}

} // namespace corvalen::platform

#include "platform/plugins/trayplugin.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVariantList>
#include <QVariantMap>

#include "toolkit/channel/binarymessenger.h"
#include "toolkit/codec/standardcodec.h"

namespace corvalen::platform {

namespace {

Q_LOGGING_CATEGORY(lcTray, "corvalen.host.tray")

constexpr char kTrayInvalidArgument[] = "INVALID_ARGUMENT";

class SystemTrayBackend final : public TrayBackend {
public:
    ~SystemTrayBackend() override
    {
        // The menu is not a child of the icon; both go together.
        m_icon.reset();
        m_menu.reset();
    }

    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool setIcon(const QString &file) override
    {
        const QPixmap pixmap(file);
        if (pixmap.isNull())
            return false;
        icon().setIcon(QIcon(pixmap));
        icon().show();
        return true;
    }

    void setToolTip(const QString &text) override { icon().setToolTip(text); }

    // The desktop knows the menu's items by ids of its own (dbusmenu): a menu whose items are
    // the ones shown already, in their order, keeps them and only hides, shows and relabels,
    // so that a click the desktop sends for an item it has read still finds it.
    void setMenu(const QList<TrayMenuEntry> &entries) override
    {
        QSystemTrayIcon &tray = icon();
        QStringList keys;
        int separators = 0;
        for (const TrayMenuEntry &entry : entries)
            keys.append(entry.separator ? QStringLiteral("-%1").arg(++separators) : QString::number(entry.id));
        const bool inPlace = !keys.isEmpty() && isInOrder(keys);
        if (!inPlace) {
            m_menu->clear();
            m_keys.clear();
            m_actions.clear();
            for (const TrayMenuEntry &entry : entries) {
                QAction *action = entry.separator ? m_menu->addSeparator() : m_menu->addAction(entry.label);
                if (!entry.separator) {
                    const int id = entry.id;
                    QObject::connect(action, &QAction::triggered, m_menu.get(), [this, id]() {
                        if (onItemClicked)
                            onItemClicked(id);
                    });
                }
                m_actions.append(action);
            }
            m_keys = keys;
        }
        for (qsizetype i = 0; i < m_keys.size(); ++i)
            m_actions.at(i)->setVisible(keys.contains(m_keys.at(i)));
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
        icon();
        m_menu->popup(QCursor::pos());
    }

private:
    QSystemTrayIcon &icon()
    {
        if (!m_icon) {
            m_menu = std::make_unique<QMenu>();
            m_icon = std::make_unique<QSystemTrayIcon>();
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
        qsizetype last = -1;
        for (const QString &key : keys) {
            const qsizetype at = m_keys.indexOf(key);
            if (at <= last)
                return false;
            last = at;
        }
        return true;
    }

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QStringList m_keys;          // of the menu's actions: the app's id, or "-<n>" for a separator
    QList<QAction *> m_actions;  // owned by the menu
};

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
        if (item.typeId() != QMetaType::QVariantMap
            || (id.typeId() != QMetaType::Int && id.typeId() != QMetaType::LongLong)
            || (type != u"normal" && type != u"separator")) {
            error = QStringLiteral("each item needs an integer \"id\" and a \"type\" of normal or separator");
            return std::nullopt;
        }
        entries.append({id.toInt(), type == u"separator", map.value(QStringLiteral("label")).toString(),
                        map.value(QStringLiteral("disabled")).toBool()});
    }
    return entries;
}

} // namespace

std::shared_ptr<TrayBackend> makeSystemTrayBackend()
{
    return std::make_shared<SystemTrayBackend>();
}

TrayPlugin::TrayPlugin(std::shared_ptr<TrayBackend> backend)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_backend(std::move(backend))
{
    m_backend->onPrimaryPress = [this]() { sendEvent(QStringLiteral("onTrayIconMouseDown")); };
    m_backend->onSecondaryPress = [this]() {
        m_secondaryPress.start();
        sendEvent(QStringLiteral("onTrayIconRightMouseDown"));
    };
    m_backend->onItemClicked = [this](int id) {
        sendEvent(QStringLiteral("onTrayMenuItemClick"), QVariantMap{{QStringLiteral("id"), id}});
    };
}

TrayPlugin *TrayPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return registerWith(registry, makeSystemTrayBackend());
}

TrayPlugin *TrayPlugin::registerWith(toolkit::PluginRegistry &registry, std::shared_ptr<TrayBackend> backend)
{
    return install(registry, std::make_shared<TrayPlugin>(std::move(backend)));
}

void TrayPlugin::handleMethodCall(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    const QString &method = call.method;
    if (method != u"setContextMenu" && method != u"setToolTip" && method != u"setIcon"
        && method != u"popUpContextMenu") {
        result->notImplemented();
        return;
    }
    if (!m_backend->available()) {
        result->error(QStringLiteral("TRAY_UNAVAILABLE"), QStringLiteral("the desktop has no system tray"));
        return;
    }
    const QVariantMap arguments = call.arguments.toMap();
    if (method == u"setContextMenu") {
        QString error;
        const auto entries = trayMenuEntries(call.arguments, error);
        if (!entries) {
            result->error(QLatin1String(kTrayInvalidArgument), error);
            return;
        }
        m_backend->setMenu(*entries);
    } else if (method == u"setToolTip") {
        const QVariant text = arguments.value(QStringLiteral("toolTip"));
        if (text.typeId() != QMetaType::QString) {
            result->error(QLatin1String(kTrayInvalidArgument), QStringLiteral("\"toolTip\" must be a text"));
            return;
        }
        m_backend->setToolTip(text.toString());
    } else if (method == u"setIcon") {
        const QString path = arguments.value(QStringLiteral("iconPath")).toString();
        if (path.isEmpty() || !QFileInfo(path).isFile() || !m_backend->setIcon(path)) {
            result->error(QLatin1String(kTrayInvalidArgument), QStringLiteral("no image at \"%1\"").arg(path));
            return;
        }
    } else {
        // The desktop opened the menu for the press the app answers with this call.
        const bool desktopOpened = m_secondaryPress.isValid()
            && m_secondaryPress.elapsed() < kDesktopMenuWindow.count();
        m_secondaryPress.invalidate();
        if (!desktopOpened)
            m_backend->popUpMenu();
    }
    result->success();
}

void TrayPlugin::sendEvent(const QString &method, const QVariant &arguments)
{
    toolkit::BinaryMessenger *target = messenger();
    if (!target)
        return;
    const QByteArray message = toolkit::StandardCodec::encodeMethodCall({method, arguments});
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

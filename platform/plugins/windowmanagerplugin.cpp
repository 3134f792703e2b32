/*
 * Lets the app steer its main window through method calls: a call is matched by name, its
 * arguments are checked by the helpers at the top, and the window changes only once they have
 * passed. A helper that refuses leaves the reason in the caller's error text, which becomes the
 * error answer. The window is held weakly and looked up again for a call that needs it, since it
 * can be destroyed while the plugin lives.
 */
#include "platform/plugins/windowmanagerplugin.h"

#include <cmath>

#include <QCoreApplication>
#include <QVariantMap>

#include "platform/appframework/appframework.h"

namespace corvalen::platform {

namespace {

constexpr char kInvalidArgument[] = "INVALID_ARGUMENT";

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// A width or height: a finite number from 0 to kMaxExtent. Fills `error` when it is not.
std::optional<int> extent(const QVariantMap &arguments, const char *key, QString &error)
{
    const QVariant value = arguments.value(QLatin1String(key));
    const double number = value.toDouble();
    // The type test also catches a missing key, whose empty value would otherwise read as 0. NaN
    // passes both range comparisons, so the finite test has to stand beside them.
    if (!isNumber(value) || !std::isfinite(number) || number < 0 ||
        number > WindowManagerPlugin::kMaxExtent) {
        error = QStringLiteral("\"%1\" must be a number from 0 to %2")
                    .arg(QLatin1String(key))
                    .arg(WindowManagerPlugin::kMaxExtent);
        return std::nullopt;
    }
    // Halves round away from zero: 419.5 becomes 420.
    return int(std::lround(number));
}

std::optional<QSize> sizeArgument(const QVariant &arguments, QString &error)
{
    if (arguments.typeId() != QMetaType::QVariantMap) {
        error = QStringLiteral("the arguments must be a map with \"width\" and \"height\"");
        return std::nullopt;
    }
    const QVariantMap map = arguments.toMap();
    const auto width = extent(map, "width", error);
    if (!width)
        return std::nullopt;
    const auto height = extent(map, "height", error);
    if (!height)
        return std::nullopt;
    return QSize(*width, *height);
}

// An optional position coordinate: absent is fine, present must be a finite number.
bool coordinate(const QVariantMap &map, const char *key, std::optional<int> &out, QString &error)
{
    // `out` stays empty, which lets the caller tell an absent coordinate from 0.
    if (!map.contains(QLatin1String(key)))
        return true;
    const QVariant value = map.value(QLatin1String(key));
    if (!isNumber(value) || !std::isfinite(value.toDouble()) ||
        std::abs(value.toDouble()) > WindowManagerPlugin::kMaxExtent) {
        error = QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key));
        return false;
    }
    // Negative places are allowed, as for a screen left of the main one: -12.5 becomes -13.
    out = int(std::lround(value.toDouble()));
    return true;
}

} // namespace

WindowManagerPlugin::WindowManagerPlugin(QPointer<QWidget> window, AppFramework *framework)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_window(std::move(window))
    , m_framework(framework)
{}

WindowManagerPlugin *WindowManagerPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                       const PluginHost &host)
{
    return install(registry, std::make_shared<WindowManagerPlugin>(host.window, host.framework));
}

QString WindowManagerPlugin::describeWindow(const QWidget &window)
{
    const auto text = [](QSize s) {
        return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    };
    // A window with no maximum set shows Qt's default, 16777215x16777215.
    return QStringLiteral("window size %1, minimum %2, maximum %3")
        .arg(text(window.size()), text(window.minimumSize()), text(window.maximumSize()));
}

void WindowManagerPlugin::handleMethodCall(const toolkit::MethodCall &call,
                                           toolkit::MethodResultPtr result)
{
    const QString &method = call.method;
    // Answered before the window is looked up, so it succeeds even when the window is gone.
    if (method == u"ensureInitialized") {
        result->success();
        return;
    }
    QWidget *window = m_window.data();
    if (!window) {
        result->error(QStringLiteral("NO_WINDOW"), QStringLiteral("the main window is gone"));
        return;
    }
    QString error;
    if (method == u"setBounds") {
        const auto size = sizeArgument(call.arguments, error);
        std::optional<int> x;
        std::optional<int> y;
        // Arguments that are not a map become an empty map here, but sizeArgument() has refused
        // them already. Both coordinates are checked before anything moves, so a bad y leaves the
        // window as it was.
        const QVariantMap map = call.arguments.toMap();
        if (!size || !coordinate(map, "x", x, error) || !coordinate(map, "y", y, error)) {
            result->error(QLatin1String(kInvalidArgument), error);
            return;
        }
        // With only x given, y keeps its current value.
        if (x || y)
            window->move(x.value_or(window->x()), y.value_or(window->y()));
        window->resize(*size);
        result->success();
    } else if (method == u"setMinimumSize" || method == u"setMaximumSize") {
        const auto size = sizeArgument(call.arguments, error);
        if (!size) {
            result->error(QLatin1String(kInvalidArgument), error);
            return;
        }
        if (method == u"setMinimumSize")
            window->setMinimumSize(*size);
        else
            window->setMaximumSize(*size);
        result->success();
    } else if (method == u"isVisible") {
        // Qt counts a minimised window as visible, hence the second test.
        result->success(window->isVisible() && !window->isMinimized());
    } else if (method == u"show") {
        // show() alone leaves a minimised window minimised.
        if (window->isMinimized())
            window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
        result->success();
    } else if (method == u"hide") {
        window->hide();
        result->success();
    } else if (method == u"destroy") {
        // Answered first, so the reply does not depend on what closing and quitting tear down.
        result->success();
        window->close();
        if (m_framework)
            m_framework->quit();
        else
            QCoreApplication::quit();
    } else if (method == u"setTitle") {
        // A missing title gives an empty variant and is refused; an empty text is accepted.
        const QVariant title = call.arguments.toMap().value(QStringLiteral("title"));
        if (title.typeId() != QMetaType::QString) {
            result->error(QLatin1String(kInvalidArgument),
                          QStringLiteral("\"title\" must be a text"));
            return;
        }
        window->setWindowTitle(title.toString());
        result->success();
    } else {
        result->notImplemented();
    }
}

} // namespace corvalen::platform

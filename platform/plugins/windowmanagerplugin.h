#pragma once

#include <optional>

#include <QPointer>
#include <QSize>
#include <QWidget>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

class AppFramework;

// The main window for the app. Sizes are logical pixels of the window's content.
//
// Channel "corvalen/window_manager", calls from the app (arguments a map or none):
//   "ensureInitialized"                            -> null
//   "setBounds" {"width", "height", optional "x", "y", "devicePixelRatio", "animate"}
//                                                  -> null; without x and y the window keeps
//                                                     its place; animate is accepted and not
//                                                     used (changes are immediate)
//   "setMinimumSize" {"width", "height"}          -> null
//   "setMaximumSize" {"width", "height"}          -> null
//   "isVisible"                                    -> bool (shown and not minimised)
//   "show"                                         -> null (restored first when minimised)
//   "hide"                                         -> null
//   "destroy"                                      -> null; closes the window and quits the
//                                                     app the normal way
//   "setTitle" {"title"}                           -> null
// Bad arguments answer the error "INVALID_ARGUMENT" with the reason; a call when the window
// is gone answers "NO_WINDOW". Main thread only.
class WindowManagerPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "WindowManagerPlugin";
    static constexpr char kChannelName[] = "corvalen/window_manager";
    // Largest width or height accepted, in logical pixels.
    static constexpr double kMaxExtent = 100000;

    static WindowManagerPlugin *registerWith(toolkit::PluginRegistry &registry,
                                             const PluginHost &host);

    WindowManagerPlugin(QPointer<QWidget> window, AppFramework *framework);

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

    // "window size 420x720, minimum 420x720, maximum 420x720"
    static QString describeWindow(const QWidget &window);

private:
    QPointer<QWidget> m_window;
    AppFramework *m_framework;
};

} // namespace corvalen::platform

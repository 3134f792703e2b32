#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace corvalen::platform {

class AppFramework;

// What the host lends its plugins. Everything is owned by the host and outlives the
// plugins' registry; main thread only.
struct PluginHost {
    QPointer<QWidget> window;          // the main window
    AppFramework *framework = nullptr; // quit; may be null in tests
    QString initialLink;               // the app link the process was launched with, or empty
};

} // namespace corvalen::platform

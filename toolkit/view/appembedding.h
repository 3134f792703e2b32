#pragma once

#include <QStringList>

class QWidget;

namespace corvalen::toolkit {

class BinaryMessenger;
class PluginRegistry;

// What the view hands to the app library's entry. Everything is owned by the view and
// lives as long as the process; the entry runs on the main thread.
struct AppEmbedding {
    QStringList arguments;
    BinaryMessenger *messenger = nullptr;
    PluginRegistry *registry = nullptr;
    QWidget *content = nullptr; // the app attaches its root widget here
};

// The app library exports this symbol with C linkage.
inline constexpr const char kAppEntrySymbol[] = "corvalen_app_main";
using AppEntryFunction = void (*)(AppEmbedding *);

} // namespace corvalen::toolkit

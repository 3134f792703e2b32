#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "app/connection/state/driveruninstall.h"

namespace corvalen::toolkit {
struct AppEmbedding;
}

namespace corvalen::app {

// Runs the app: reads the command line, then starts the guarded start-up on the event
// loop. Returns at once (except for "--uninstallDriver", which ends the process).
void appEntry(toolkit::AppEmbedding &embedding);

struct EntryArguments {
    bool uninstallDriver = false;
    // "en" or "zh_hans" from the first "--lang=" argument; nullopt otherwise.
    std::optional<QString> presetLanguage;
};
EntryArguments parseEntryArguments(const QStringList &arguments);

// uninstallDriver() in the running executable's resolved folder, then exit code 0.
[[noreturn]] void uninstallDriverAndExit();

} // namespace corvalen::app

#pragma once

#include <optional>

#include <QString>
#include <QStringList>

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

// The language given on the command line; read once when the language is chosen.
std::optional<QString> presetLanguage();
void setPresetLanguage(std::optional<QString> language);

enum class DriverUninstall { NotLoaded, NoEntry, Called };
inline constexpr char kDriverLibraryName[] = "app-op.dll";
// Loads "<executableDir>/app-op.dll" by that absolute path only (never a search path),
// calls its "op_uninstall_driver" and unloads it. Every failure is ignored.
DriverUninstall uninstallDriver(const QString &executableDir);
// uninstallDriver() in the running executable's resolved folder, then exit code 0.
[[noreturn]] void uninstallDriverAndExit();

} // namespace corvalen::app

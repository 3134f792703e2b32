#pragma once

#include <QString>

namespace corvalen::app {

enum class DriverUninstall { NotLoaded, NoEntry, Called };
inline constexpr char kDriverLibraryName[] = "app-op.dll";
// Loads "<executableDir>/app-op.dll" by that absolute path only (never a search path),
// calls its "op_uninstall_driver" and unloads it. Every failure is ignored.
DriverUninstall uninstallDriver(const QString &executableDir);

} // namespace corvalen::app

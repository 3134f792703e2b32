#include "app/connection/state/driveruninstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace corvalen::app {

DriverUninstall uninstallDriver(const QString &executableDir)
{
    const QString dir = QFileInfo(executableDir).canonicalFilePath();
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return DriverUninstall::NotLoaded;
    // A path with a slash makes the loader take exactly this file, never a search path.
    const QByteArray path = QFile::encodeName(dir + u'/' + QLatin1String(kDriverLibraryName));
    void *library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return DriverUninstall::NotLoaded;
    using Entry = int (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, "op_uninstall_driver"));
    DriverUninstall outcome = DriverUninstall::NoEntry;
    if (entry) {
        entry();
        outcome = DriverUninstall::Called;
    }
    dlclose(library);
    return outcome;
}

} // namespace corvalen::app

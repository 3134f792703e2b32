#pragma once

#include <QString>

#include <sys/types.h>

namespace corvalen::host {

// Where the helper lives and how it is reached and installed, read from the settings once
// on the main thread so that other threads (a reinstall from a reply) need no settings.
struct HelperSetup {
    static inline const QString kLabel = QStringLiteral("com.corvalen.mac.helper");

    QString socketPath;           // "helper_socket"
    QString toolsDir;             // "helper_tools_dir"
    QString authorizationCommand; // "authorization_command"
    uid_t helperUid = 0;          // "helper_uid"
    QString bundledTool;          // the tool inside the application bundle
    QString bundledCore;          // the core library inside the application bundle

    QString toolPath() const { return toolsDir + QLatin1Char('/') + kLabel; }
    // The root side's own copy of the core library, installed beside the tool: the helper
    // is given this path, never one inside the user's bundle.
    QString corePath() const
    {
        return toolsDir + QLatin1Char('/') + kLabel + QStringLiteral("-libcore.so");
    }

    // Main thread.
    static HelperSetup fromSettings();
};

} // namespace corvalen::host

#pragma once

#include <optional>

#include <QString>

namespace corvalen::platform {

// The app's own folder for downloaded update packages: the setting "download_dir", by
// default a folder made for the run in the platform's temporary folder, "Corvalen-" and
// six random characters, mode 0700 (empty when none can be made). Main thread (settings).
QString appDownloadFolder();

// Creates the folder (mode 0700) when missing; nothing when it is usable, else why not:
// it must be a real folder, owned by this user, closed to everyone else.
std::optional<QString> ensureAppDownloadFolder(const QString &folder);

// The canonical path of an installer package when it is a regular file inside `folder`
// (which must pass the checks above); otherwise nothing and `why` says why.
std::optional<QString> canonicalInstallerPath(const QString &path, const QString &folder,
                                              QString *why = nullptr);

} // namespace corvalen::platform

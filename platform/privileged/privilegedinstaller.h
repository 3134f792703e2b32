#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QString>

#include <sys/types.h>

namespace corvalen::platform {

// How long the authorisation step (the user answering the system's prompt) may take.
inline constexpr std::chrono::milliseconds kAuthorizationTimeout{120000};

// Copies files into the privileged tools folder through the authorisation command (pkexec
// by default) in one authorisation: the files are staged under their installed names in a
// private temporary folder, then `<command> <install> -D -m 0755 -t <folder> <staged...>`
// runs, started from an argument vector, never through a shell. Afterwards the folder and every
// copy must belong to root (or `owner`) and be writable by nobody else: what the privileged side
// runs or loads then cannot be changed by the user who asked. Blocks the calling thread until done
// (up to `timeout`); call it off the main thread.
struct PrivilegedInstallRequest {
    QString authorizationCommand; // a program name looked up in PATH, or an absolute path
    struct File {
        QString source;
        QString name; // inside destinationFolder
    };
    QList<File> files;
    QString destinationFolder;
    uid_t owner = 0;
    std::chrono::milliseconds timeout = kAuthorizationTimeout;
};

struct PrivilegedInstallResult {
    enum class Outcome {
        Installed,
        NoAuthorization, // the authorisation command cannot be found or started
        NotAuthorized,   // the user declined or could not authenticate
        Failed,          // authorised, but the copy failed or its result is not safe
    };
    Outcome outcome = Outcome::Failed;
    QString detail;
};

PrivilegedInstallResult installPrivilegedTool(const PrivilegedInstallRequest &request);

// Why `path` (a file or a folder) is not safe for the privileged side: it must exist, be
// no symbolic link, belong to root or `owner` and be writable by nobody else. Nothing
// when it is fine.
std::optional<QString> checkPrivilegedPath(const QString &path, uid_t owner);

} // namespace corvalen::platform

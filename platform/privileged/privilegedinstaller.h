#pragma once

#include <chrono>

#include <QString>

namespace corvalen::platform {

// How long the authorisation step (the user answering the system's prompt) may take.
inline constexpr std::chrono::milliseconds kAuthorizationTimeout{120000};

// Copies a tool into the privileged tools folder through the authorisation command
// (pkexec by default): `<command> <install> -D -m 0755 -T <source> <destination>`, started
// from an argument vector, never through a shell. Blocks the calling thread until done.
struct PrivilegedInstallRequest {
    QString authorizationCommand; // a program name looked up in PATH, or an absolute path
    QString source;
    QString destination;
    std::chrono::milliseconds timeout = kAuthorizationTimeout;
};

struct PrivilegedInstallResult {
    enum class Outcome {
        Installed,
        NoAuthorization, // the authorisation command cannot be found or started
        NotAuthorized,   // the user declined or could not authenticate
        Failed,          // authorised, but the copy failed
    };
    Outcome outcome = Outcome::Failed;
    QString detail;
};

PrivilegedInstallResult installPrivilegedTool(const PrivilegedInstallRequest &request);

} // namespace corvalen::platform

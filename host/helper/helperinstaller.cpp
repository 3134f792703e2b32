/*
 * Runs the privileged installation and turns its outcome into nothing or a helper error. A map of
 * futures, keyed by tool path and guarded by one lock, merges callers that overlap: the first does
 * the work on its own thread and the others block on its future.
 */
#include "host/helper/helperinstaller.h"

#include <future>
#include <map>
#include <mutex>

#include <QFileInfo>

#include "platform/privileged/privilegedinstaller.h"

namespace corvalen::host {

namespace {

std::optional<XPCError> runInstallation(const HelperSetup &setup)
{
    using Outcome = platform::PrivilegedInstallResult::Outcome;
    platform::PrivilegedInstallRequest request;
    request.authorizationCommand = setup.authorizationCommand;
    // Each bundled file is paired with the bare name it takes inside the tools folder; the folder
    // itself is passed separately.
    request.files = {{setup.bundledTool, QFileInfo(setup.toolPath()).fileName()},
                     {setup.bundledCore, QFileInfo(setup.corePath()).fileName()}};
    request.destinationFolder = setup.toolsDir;
    request.owner = setup.helperUid;
    const auto result = platform::installPrivilegedTool(request);
    switch (result.outcome) {
    case Outcome::Installed:
        return std::nullopt;
    case Outcome::NoAuthorization:
        return XPCError::helperInstallation(QStringLiteral(
            "Unable to get a valid empty authorization reference to load Helper daemon"));
    case Outcome::NotAuthorized:
        return XPCError::helperInstallation(QStringLiteral(
            "Unable to get a valid loading authorization reference to load Helper daemon"));
    case Outcome::Failed:
        break;
    }
    return XPCError::helperInstallation(QStringLiteral("Error while installing the Helper: ") +
                                        result.detail);
}

// Guards the map alone and is released before the installation or any wait, so installing one tool
// does not hold up another.
std::mutex g_lock;
// The installations under way, by tool path: later callers wait for the same outcome.
std::map<QString, std::shared_future<std::optional<XPCError>>> g_running;

} // namespace

std::optional<XPCError> installHelper(const HelperSetup &setup)
{
    const QString key = setup.toolPath();
    std::promise<std::optional<XPCError>> promise;
    std::shared_future<std::optional<XPCError>> outcome;
    {
        // The lookup and the registration share one lock, so two callers cannot both find the key
        // absent and both start an installation.
        std::lock_guard guard(g_lock);
        const auto running = g_running.find(key);
        if (running != g_running.end())
            outcome = running->second;
        else
            g_running.emplace(key, promise.get_future().share());
    }
    // Valid just for a caller that found an installation under way; the one that registered the
    // promise goes on to do the work.
    if (outcome.valid())
        return outcome.get();
    const std::optional<XPCError> result = runInstallation(setup);
    {
        // The finished entry is removed so that a later call installs afresh instead of getting
        // this result again. Waiting callers hold their own copies of the future, so they still
        // receive the value set below.
        std::lock_guard guard(g_lock);
        g_running.erase(key);
    }
    promise.set_value(result);
    return result;
}

} // namespace corvalen::host

#include "host/helper/helperinstaller.h"

#include "platform/privileged/privilegedinstaller.h"

namespace corvalen::host {

std::optional<XPCError> installHelper(const HelperSetup &setup)
{
    using Outcome = platform::PrivilegedInstallResult::Outcome;
    const auto result = platform::installPrivilegedTool(
        {setup.authorizationCommand, setup.bundledTool, setup.toolPath()});
    switch (result.outcome) {
    case Outcome::Installed:
        return std::nullopt;
    case Outcome::NoAuthorization:
        return XPCError::helperInstallation(
            QStringLiteral("Unable to get a valid empty authorization reference to load Helper daemon"));
    case Outcome::NotAuthorized:
        return XPCError::helperInstallation(
            QStringLiteral("Unable to get a valid loading authorization reference to load Helper daemon"));
    case Outcome::Failed:
        break;
    }
    return XPCError::helperInstallation(QStringLiteral("Error while installing the Helper: ")
                                        + result.detail);
}

} // namespace corvalen::host

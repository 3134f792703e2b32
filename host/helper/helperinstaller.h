#pragma once

#include <optional>

#include "host/helper/helpersetup.h"
#include "host/helper/xpcerror.h"

namespace corvalen::host {

// Installs or replaces the helper tool: the authorisation step, then a copy of the
// bundle's tool into the privileged tools folder. Blocks the calling thread while the
// system asks the user. Nothing on success, else a helperInstallation error.
std::optional<XPCError> installHelper(const HelperSetup &setup);

} // namespace corvalen::host

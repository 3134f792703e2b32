#pragma once

#include <optional>

#include "host/helper/helpersetup.h"
#include "host/helper/xpcerror.h"

namespace corvalen::host {

// Installs or replaces the helper tool: the authorisation step, then a copy of the
// bundle's tool and core library into the privileged tools folder, checked to be the
// root side's own. Blocks the calling thread while the system asks the user (never call
// it on the main thread). Callers that come while an installation of the same tool runs
// wait for it and share its outcome: one prompt. Nothing on success, else a
// helperInstallation error.
std::optional<XPCError> installHelper(const HelperSetup &setup);

} // namespace corvalen::host

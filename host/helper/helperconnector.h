#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "host/helper/crvhelperprotocol.h"
#include "host/helper/crvxpc.h"
#include "host/helper/helpersetup.h"
#include "host/helper/xpcerror.h"

namespace corvalen::host {

// How long connectHelper waits on the caller's thread for the socket to accept.
inline constexpr std::chrono::milliseconds kHelperHandshakeWait{1000};
// How long the version check waits for the running helper's version.
inline constexpr std::chrono::milliseconds kVersionCheckTimeout{5000};

// What a connection tells its owner; runs on the connection's queue. An invalidated
// connection tells nothing: its line goes to standard output and the owner keeps the
// proxy, whose messages then go unanswered until the callers' timeouts answer them.
struct HelperEvents {
    // The helper went away after connecting (VPN channel only: replays the state).
    std::function<void()> interrupted;
};

struct HelperConnection {
    std::shared_ptr<CRVHelperProtocol> proxy;
    std::optional<XPCError> error;
};

// Installs the helper when its tool or its core library copy is missing (unless
// `mayInstall` is false), then opens the privileged connection. Fails when the helper
// cannot be installed or its socket does not accept a verified connection; a helper that
// accepts but never answers still gives a proxy. Blocks the caller for the handshake and,
// when installing, for the authorisation prompt: off the main thread (HelperLink) unless
// `mayInstall` is false.
HelperConnection connectHelper(const HelperSetup &setup, HelperEvents events,
                               bool mayInstall = true,
                               std::chrono::milliseconds handshakeWait = kHelperHandshakeWait);

// Reports 0 (current), 1 (replaced by the bundled helper) or 2 (unknown) through
// `report`, later: from the reply's queue, or 2 from the main queue after `timeout` when
// no version came. A late version is still handled, so `report` may run twice. Returns
// at once.
void checkHelperVersion(std::shared_ptr<CRVHelperProtocol> proxy, const CRVXPC &xpc,
                        const HelperSetup &setup, std::function<void(int result)> report,
                        std::chrono::milliseconds timeout = kVersionCheckTimeout);

// The running helper's version `b` against the application's `a`: Ascending when b is
// older. Dotted parts, the shorter padded with "0" parts; digit runs compare by value.
enum class VersionOrder { Ascending, Same, Descending };
VersionOrder compareHelperVersions(const QString &a, const QString &b);

} // namespace corvalen::host

#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/foundation/tunnelcontrol.h"
#include "tests/support/app/scopedentry.h"

namespace corvalen::testing {

// The tunnel as the layers below the connection see it, counting what they ask of it. `up`
// and `helper` are what it answers; a stop does not bring it down. Main thread only.
class CountingTunnelControl final : public app::TunnelControl {
public:
    bool up = false;
    bool helper = false;
    int stops = 0;
    // Pushes of the current user's token (none given).
    int pushes = 0;

    bool isTunnelUp() const override { return up; }
    bool isGlobalMode() const override { return true; }
    bool carriedByHelper() const override { return helper; }
    QCoro::Task<void> stopTunnel() override
    {
        ++stops;
        co_return;
    }
    QCoro::Task<void> pushToken(std::optional<QString> token) override
    {
        if (!token)
            ++pushes;
        co_return;
    }
};

using ScopedTunnelControl = ScopedEntry<app::TunnelControl>;

} // namespace corvalen::testing

#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QVariant>

class QWidget;

namespace corvalen::app {

// How many times the current API host is probed, and how long apart.
inline constexpr int kRepairAttempts = 10;
inline constexpr std::chrono::milliseconds kRepairInterval{1000};
struct RepairTimings {
    int attempts = kRepairAttempts;
    std::chrono::milliseconds interval = kRepairInterval;
};
void setRepairTimingsForTesting(RepairTimings timings);

// Takes the tunnel down, probes the current API host until it answers, brings the tunnel
// back when it was up and searches for a host when none answers, under a busy popup on
// `context`. Never fails.
QCoro::Task<void> repairNetwork(const QWidget *context);
// The confirmation dialog's result: true starts the repair (not waited for) and logs
// "repair_network".
void onRepairNetworkConfirmed(const QVariant &result, const QWidget *context);

} // namespace corvalen::app

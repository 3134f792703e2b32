#include "app/connection/networkrepair.h"

namespace corvalen::app {

namespace {
RepairTimings &timings()
{
    static RepairTimings t;
    return t;
}
} // namespace

void setRepairTimingsForTesting(RepairTimings t)
{
    timings() = t;
}

QCoro::Task<void> repairNetwork(const QWidget *)
{
    co_return;
}

void onRepairNetworkConfirmed(const QVariant &, const QWidget *) {}

} // namespace corvalen::app

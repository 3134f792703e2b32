/*
 * Gives the host re-check interface fixed answers: its tasks finish without waiting, both
 * connectivity questions yield true and the dialog functions return null. The exception is the
 * privacy agreement, which is read from and written to the key-value store.
 */
#include "app/service/hostrecheck.h"

#include <QObject>
#include <QStringList>

#include "app/foundation/keyvaluestore.h"

namespace corvalen::app {

namespace {
bool g_running = false;
} // namespace

HostRecheckTimings &hostRecheckTimings()
{
    static HostRecheckTimings timings;
    return timings;
}

QCoro::Task<void> recheckHosts(RecheckOptions)
{
    co_return;
}

bool hostCheckRunning()
{
    return g_running;
}

QCoro::Task<void> showHostFailure(std::vector<nlohmann::ordered_json>, bool)
{
    co_return;
}

QCoro::Task<bool> waitForInternet()
{
    co_return true;
}

QCoro::Task<bool> hasConnectivity()
{
    co_return true;
}

void startHostRetryTimer(QObject *) {}

void scheduleHostCheck() {}

std::chrono::minutes hostCheckPeriod()
{
    return std::chrono::minutes(2);
}

bool isPrivacyPolicyAgreed()
{
    const auto store = existingKeyValueStore();
    // No store and no stored value both read as not agreed.
    return store && store->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
}

QCoro::Task<void> storePrivacyAgreement()
{
    // Without a store nothing is written, and isPrivacyPolicyAgreed() goes on answering false.
    if (const auto store = existingKeyValueStore())
        co_await store->setBool(QStringLiteral("privacyPolicyAgreed"), true);
}

AlertDialogBox *hostFailureDialog(const QStringList &, bool)
{
    return nullptr;
}

AlertDialogBox *hostResetFailedDialog(const QString &)
{
    return nullptr;
}

AlertDialogBox *hostResetSuccessDialog(const QString &)
{
    return nullptr;
}

ConfirmDialog *hostResetPrivacyDialog(const QString &)
{
    return nullptr;
}

namespace detail {

QCoro::Task<void> reinitAfterHostChange(RecheckOptions, const QWidget *)
{
    co_return;
}

void resetHostRecheckForTesting()
{
    g_running = false;
}

} // namespace detail

} // namespace corvalen::app

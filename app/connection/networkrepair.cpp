#include "app/connection/networkrepair.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/analyticsservice.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/hostsearch.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"

namespace corvalen::app {

namespace {

RepairTimings &timings()
{
    static RepairTimings t;
    return t;
}

// What one repair run shares between its attempts.
struct RepairRun {
    QPointer<const QWidget> context;
    std::shared_ptr<LoadingPopup> popup = std::make_shared<LoadingPopup>();
    bool wasUp = false;
};

// A connection failure of the HTTP client means the network is still broken, and so do a
// probe that ran out of time ("9408"), a failed TLS handshake ("9502") and one that ended
// without any reply: none of them reached the service. Any other answer, an error reply of
// the service included, shows that it works.
bool repairHostSilent(const std::optional<ProbeReply> &reply)
{
    if (!reply || !reply->is_object())
        return true;
    const auto error = reply->find("error");
    if (error == reply->end() || !error->is_object())
        return !reply->contains("mark") && reply->size() <= 1;
    const std::string code = error->value("error_code", std::string());
    if (code == "9408" || code == "9502")
        return true;
    const auto raw = error->find("raw");
    return raw != error->end() && raw->is_object() &&
           raw->value("type", std::string()) == "ClientException";
}

// 1 the host answered, 0 it did not, -1 the context has gone.
QCoro::Task<int> repairAttempt(std::shared_ptr<RepairRun> run)
{
    const auto api = ApiClient::shared();
    if (!api)
        co_return 0;
    ProbeReplyCallback ignoreReply = [](const ProbeReply &) {};
    const std::optional<ProbeReply> reply =
        co_await HostSearch::shared().probeHost(api->currentHost(), std::move(ignoreReply));
    if (!run->context)
        co_return -1;
    if (repairHostSilent(reply))
        co_return 0;
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    if (vpn && run->wasUp && !vpn->isTunnelUp()) {
        std::vector<QCoro::Task<void>> preparing;
        preparing.push_back(vpn->pushToken());
        preparing.push_back(vpn->applyTunnelSettings());
        preparing.push_back(vpn->applyRoutingState());
        co_await toolkit::waitAll(std::move(preparing));
        co_await vpn->startVpnWithReply(true);
    }
    dismissLoadingPopup(*run->popup);
    if (run->context)
        toolkit::spawn(toolkit::showDialog(run->context, repairNetworkSuccessDialog()));
    co_return 1;
}

QCoro::Task<void> lateAttempt(std::shared_ptr<RepairRun> run)
{
    co_await repairAttempt(std::move(run));
}

QCoro::Task<void> showPopup(std::shared_ptr<RepairRun> run)
{
    if (run->context)
        co_await showLoadingPopup(*run->popup, run->context);
}

} // namespace

void setRepairTimingsForTesting(RepairTimings t)
{
    timings() = t;
}

QCoro::Task<void> repairNetwork(const QWidget *context)
{
    auto run = std::make_shared<RepairRun>();
    run->context = context;
    toolkit::spawn(showPopup(run));
    try {
        if (const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>()) {
            run->wasUp = vpn->isTunnelUp();
            co_await vpn->stopVpn(false);
        }
        int result = 0;
        const RepairTimings limits = timings();
        for (int attempt = 1; attempt <= limits.attempts; ++attempt) {
            result = co_await repairAttempt(run);
            if (result != 0)
                break;
            if (attempt < limits.attempts)
                co_await toolkit::sleepFor(limits.interval);
        }
        const auto api = ApiClient::shared();
        if (api && (result == 0 || !api->hostReady())) {
            // A named callback: GCC 12 frees a temporary argument of a co_await expression twice.
            HostChosenCallback onChosen = [run]() { toolkit::spawn(lateAttempt(run)); };
            HostHeartbeatOptions options;
            co_await HostSearch::shared().runHostHeartbeat(std::move(onChosen), std::move(options));
        }
    } catch (const std::exception &e) {
        qDebug("repair: ended early: %s", e.what());
    }
    dismissLoadingPopup(*run->popup);
}

void onRepairNetworkConfirmed(const QVariant &result, const QWidget *context)
{
    if (result.typeId() != QMetaType::Bool || !result.toBool())
        return;
    toolkit::spawn(repairNetwork(context));
    logEvent(QStringLiteral("repair_network"));
}

} // namespace corvalen::app

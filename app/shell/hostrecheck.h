#pragma once

#include <chrono>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

class QObject;
class QWidget;

namespace corvalen::app {

class AlertDialogBox;
class ConfirmDialog;

struct RecheckOptions {
    // No busy popup, no success and no failure dialog.
    bool quiet = false;
    // The re-initialisation runs as "brain_reset": back to the product's app key, the tunnel
    // stopped, the mode tips shown again and the home page.
    bool brainReset = false;
};

// Waits of the re-check; the defaults are the product's, tests shorten them.
struct HostRecheckTimings {
    // waitForInternet: how many checks, and the pause after each failed one.
    int internetChecks = 10;
    std::chrono::milliseconds internetCheckPause{2'000};
    // One connectivity check over the channel.
    std::chrono::milliseconds connectivityTimeout{5'000};
    // The periodic search while no host is ready.
    std::chrono::milliseconds retryPeriod{60'000};
    // After a re-check: waiting for a window context to show its dialogs.
    std::chrono::milliseconds contextPoll{500};
    int contextPolls = 60;
    // Between the success dialog and the privacy dialog.
    std::chrono::milliseconds privacyDelay{1'000};
    // Each reload of the re-initialisation (configuration, user, accesses...).
    std::chrono::milliseconds reloadLimit{30'000};
};
HostRecheckTimings &hostRecheckTimings();

// A new host search; when a host is chosen, everything that depends on the host is loaded
// again. Does nothing while another re-check runs or without a window context. Completes
// when the search has ended; the re-initialisation may still be running. Never throws.
QCoro::Task<void> recheckHosts(RecheckOptions options = {});
// From the start of a re-check until its re-initialisation or its failure handling ends.
bool hostCheckRunning();

// Explains a search that found no host (the failure summary of the search). With
// `retryAfterConnectivity` (start-up) it first waits for the network (waitForInternet):
// once it is there, a quiet re-check and the device registration run and nothing is shown;
// only without a network does the dialog come. Completes when the dialog has closed and
// what its button started has ended.
QCoro::Task<void> showHostFailure(std::vector<nlohmann::ordered_json> failures,
                                  bool retryAfterConnectivity = false);

// Up to hostRecheckTimings().internetChecks connectivity checks; true at the first success.
QCoro::Task<bool> waitForInternet();
// The host's connectivity check ("corvalen/connectivity"): true for any link but "none";
// false when the check fails or times out.
QCoro::Task<bool> hasConnectivity();

// Starts the periodic quiet re-check while no host is ready; the timer is a child of
// `owner` (a previous one there is stopped) and ends itself once a host is ready.
void startHostRetryTimer(QObject *owner);
// A background search no more often than "domain_check_period" minutes (default 2); keeps
// the administrator's host while it is the current one.
void scheduleHostCheck();
// The period scheduleHostCheck uses, from the remote configuration.
std::chrono::minutes hostCheckPeriod();

// Preference "privacyPolicyAgreed".
bool isPrivacyPolicyAgreed();
QCoro::Task<void> storePrivacyAgreement();

// The dialogs; `action` is "host_get" or "brain_reset".
AlertDialogBox *hostFailureDialog(const QStringList &messages, bool repairOffered);
AlertDialogBox *hostResetFailedDialog(const QString &action);
AlertDialogBox *hostResetSuccessDialog(const QString &action);
ConfirmDialog *hostResetPrivacyDialog(const QString &privacyText);

namespace detail {
// The re-initialisation on its own, over the models of `context`: what a re-check runs once
// its search chose a host. Ends with the success (unless quiet) and privacy dialogs.
QCoro::Task<void> reinitAfterHostChange(RecheckOptions options, const QWidget *context);
// Tests: forget a stuck re-check.
void resetHostRecheckForTesting();
} // namespace detail

} // namespace corvalen::app

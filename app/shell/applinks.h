#pragma once

#include <chrono>

#include <QCoro/QCoroTask>

namespace corvalen::app {

// The app's side of the host's app-link service ("corvalen/app_links"): the host answers
// "getInitialLink" with the link the process was launched with, and calls "onLink" on
// "corvalen/app_links/events" for each link a later launch hands over.
inline constexpr char kAppLinksChannel[] = "corvalen/app_links";
inline constexpr char kAppLinkEventsChannel[] = "corvalen/app_links/events";
// The host answers at once; this only guards against one that never does.
inline constexpr std::chrono::milliseconds kInitialLinkLimit{5000};
// How long a later link waits for the start-up to finish before it is dropped (the
// start-up may hold on the privacy policy for as long as the user reads it).
inline constexpr std::chrono::milliseconds kLinkStartupWait{std::chrono::minutes(30)};

// Subscribes to the links of later launches (each waits for the start-up to finish, then
// goes to handleDeepLink), then asks for the launch link, which becomes initialDeepLink().
// Completes once the launch link is known or the host did not answer in time. Without
// the app's messenger it does nothing. Main thread only.
QCoro::Task<void> listenForDeepLinks();

// listenForDeepLinks once per process, not awaited (the app root's start).
void startAppLinks();

// Tests: unbinds the link channel and lets startAppLinks run again.
void resetAppLinksForTesting();

} // namespace corvalen::app

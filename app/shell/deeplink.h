#pragma once

#include <chrono>

#include <QString>

#include <QCoro/QCoroTask>

namespace corvalen::app {

// The address that launched the app; "/" (the home page) until the app-link service
// reports one. Main thread only.
QString &initialDeepLink();

// How long after the detour home a link to the page already shown opens it again.
inline constexpr std::chrono::milliseconds kDeepLinkReopenDelay{50};

// Opens the place a link names on the root navigator: its path without a leading "open",
// "launch" or "launchapp" segment, with its query and fragment; "/push" and, for the
// launch link (`initial`), "/init" open the home page. With region masking on for the
// channel and nobody signed in, the channel's anonymous start page opens instead. The
// launch link carries the extra {"initialized": true}, which lets it past the start-up
// redirect. A link to the location already shown with a page below it goes home first and
// opens the target kDeepLinkReopenDelay later. Does nothing without a navigator; completes
// once the navigation is done. Main thread only.
QCoro::Task<void> handleDeepLink(QString location, bool initial = false);

} // namespace corvalen::app

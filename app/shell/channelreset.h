#pragma once

#include <chrono>

#include <QCoro/QCoroTask>

namespace corvalen::app {

class AlertDialogBox;

// How long the reset waits for a screen to ask on.
struct ResetTimings {
    std::chrono::milliseconds contextPoll{500};
    int contextPolls = 60;
};
ResetTimings &resetTimings();

// Moves the installation to the configured channel and source
// ("app_reset_channel_and_source") once it is at least "days" old: silently when the source
// does not change or "silent" is on, else after the user confirms resetChannelSourceDialog.
// Ends without a change when the object is empty or malformed, the install time is
// unknown, or no screen appears in time. Never throws.
QCoro::Task<void> resetChannelAndSource();
// The dialog that asks; it closes with true on its button.
AlertDialogBox *resetChannelSourceDialog(bool force);

} // namespace corvalen::app

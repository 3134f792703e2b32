#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace corvalen::app {

class ConnectToggle;
class UserModel;
class VpnService;

// The waits of the connect flow; tests shorten them.
struct ConnectFlowTimings {
    // After "on", while a failed internet check would stop the tunnel and no verdict has
    // come yet, the flow looks again this often...
    std::chrono::milliseconds verdictPoll{500};
    // ...and gives up waiting after this long (the check's own limits end it far sooner).
    std::chrono::milliseconds verdictLimit{60'000};
};
ConnectFlowTimings &connectFlowTimings();

// The status key for a tunnel state and toggle flag (helper mode read inside): not up,
// "disconnecting" while toggling, else "disconnected"; up and not toggling (or in helper
// mode), "connected" once connected or checked either way, else "connecting"; up while
// toggling outside helper mode, "connecting".
QString connectionStatusText(const VpnService &vpn, bool toggling);

// The connect button's tap on the home page `context`. Someone signed in, or a record with
// a second of plan time and some data left, toggles (unless a toggle ended within the
// debounce) and then gets the connect ad when the toggle started or stopped the tunnel; no record
// or no time left emits the toggle's guestPromptWanted; time left without data asks for an
// account.
QCoro::Task<void> onConnectTap(ConnectToggle &state, const QWidget *context);

// Connects when the tunnel is down, disconnects when it is up; nothing while a toggle
// runs. Connecting: the user refresh (signed in), the plan check (the toggle's planExpired)
// and the node check with its dialog, token, node and routing pushed together, "on" (once
// more when a refusal switched the method to the proxy), the wait for the internet verdict
// when a failed check disconnects, then the toggle's connected, or the connection-failed
// dialog.
// `users`: the tap's model, else the one of `context`. Never throws; the state is released
// and the status recomputed however it ends. True when the tunnel was asked to start or
// stop; false when a check stopped the connect before that (or a toggle was running).
QCoro::Task<bool> toggleConnection(ConnectToggle &state, const QWidget *context,
                                   UserModel *users = nullptr);

// The connection-failed dialog on `context` with the last start error, "N/A" when there is
// none; nothing without a context.
void showConnectionFailed(const QWidget *context);

// The ad popup of the action "connect".
void showConnectContent();

} // namespace corvalen::app

#pragma once

class QObject;

namespace corvalen::app {

class ConnectToggle;

// What the connection's state leaves to others: the region choice of a re-match, registered
// in the service locator. `context` is the app root's composition. Main thread only.
void wireConnection(QObject &context);

// What the home page's connect toggle leaves to others: the guest trial offer, the
// plan-expired dialog and, once connected, the quiet host re-check and the top sites.
// `context` (the home page) is the context of the connections. Main thread only.
void wireConnectToggle(ConnectToggle &toggle, QObject &context);

} // namespace corvalen::app

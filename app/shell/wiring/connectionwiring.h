#pragma once

class QObject;

namespace corvalen::app {

// What the connection's state and screens leave to others: the region choice of a
// re-match (a service locator entry) and the connect flow's follow-ups (guest prompt,
// plan expired, quiet host re-check, top sites). `context` is the app root's composition, the
// context of the connections made here. Main thread only.
void wireConnection(QObject &context);

} // namespace corvalen::app

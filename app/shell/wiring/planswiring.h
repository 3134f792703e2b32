#pragma once

class QObject;

namespace corvalen::app {

// What the plans' state and screens leave to others (nothing yet). `context` is the app
// root's composition, the context of the connections made here. Main thread only.
void wirePlans(QObject &context);

} // namespace corvalen::app

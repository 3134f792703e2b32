#pragma once

class QObject;

namespace corvalen::app {

// What the services leave to the shell: the host re-check the page frame's host actions
// start. `context` is the app root's composition, the context of the connections made
// here. Main thread only.
void wireService(QObject &context);

} // namespace corvalen::app

#pragma once

class QObject;

namespace corvalen::app {

// What the shared screens leave to the shell: the actions behind route names, the home
// page's account button, the shell frame's side navigation. `context` is the app root's
// composition, the context of the connections made here. Main thread only.
void wireShell(QObject &context);

} // namespace corvalen::app

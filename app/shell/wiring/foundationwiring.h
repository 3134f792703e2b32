#pragma once

class QObject;

namespace corvalen::app {

// What the configuration apply leaves to the screens: the menus it loads and whether a
// screen tree exists. `context` is the app root's composition, the context of the
// connections made here. wireFoundationServices() is what it leaves to the process: the
// configured notifications. Main thread only.
void wireFoundation(QObject &context);
void wireFoundationServices();

} // namespace corvalen::app

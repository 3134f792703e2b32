#pragma once

class QObject;

namespace corvalen::app {

// What the content's state leaves to the screens: showing action content and the
// built-in page tours. `context` is the app root's composition, the context of the
// connections made here. Main thread only.
void wireContent(QObject &context);

} // namespace corvalen::app

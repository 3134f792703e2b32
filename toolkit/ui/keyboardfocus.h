#pragma once

// Where the keyboard focus goes inside one layer of the screen (a page, a dialog, a sheet,
// an overlay), by the window's focus chain, the order Tab follows. Main thread only.

class QWidget;

namespace corvalen::toolkit {

// A widget Tab stops at: it takes the focus by Tab, is shown and enabled, and hands the
// focus to no proxy.
bool isTabStop(const QWidget *widget);

// A field the user types text into: an editable line, text or plain-text edit.
bool isTextInput(const QWidget *widget);

// The control the focus goes to when `layer` opens: its focus proxy when that is a Tab stop
// inside it, else its first text field that lies in sight, else its first Tab stop; nullptr
// when it holds none.
QWidget *firstFocusTarget(const QWidget *layer);

// The Tab stop of `layer` after (`forward`) or before `from` in the focus chain, going round
// inside the layer; from outside the layer (or from nothing), its first (last) stop. nullptr
// when the layer holds no stop but `from`.
QWidget *nextTabStop(const QWidget *layer, const QWidget *from, bool forward);

} // namespace corvalen::toolkit

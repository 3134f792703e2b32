#pragma once

class QAccessibleInterface;
class QWidget;

namespace corvalen::toolkit::detail {

// The accessible interface of a scroll area (a QAbstractScrollArea): the children Qt's own
// shows, bounds-checked.
QAccessibleInterface *newScrollAreaInterface(QWidget *area);

} // namespace corvalen::toolkit::detail

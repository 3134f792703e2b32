#pragma once

class QAbstractScrollArea;
class QAccessibleInterface;

namespace corvalen::toolkit::detail {

// The accessible interface of a scroll area: the children Qt's own shows, bounds-checked.
QAccessibleInterface *newScrollAreaInterface(QAbstractScrollArea *area);

} // namespace corvalen::toolkit::detail

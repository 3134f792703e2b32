#pragma once

#include <functional>

#include <QAccessible>
#include <QString>

class QWidget;

namespace corvalen::toolkit {

// What assistive tools (a screen reader over AT-SPI) hear for a widget that paints its own
// content, in the current language and state.
using AccessibleTextSource = std::function<QString()>;

// Names `widget` by what `source` answers, in `role` (QAccessible::NoRole: the widget
// kind's own role, a push button or check box for a button). A widget given a control's role
// is a control: one that had no focus policy takes the focus by Tab and click (see
// isPaintedControl). The source lives as long as the widget and runs on the main thread,
// only while the widget is whole: when it is shown or painted (and a tool listens), or asked
// before either; tools hear the answer then remembered, and a new answer is announced as a
// name change. So a widget that repaints when what it draws changes needs nothing more. It
// must not block.
void setAccessibleText(QWidget *widget, QAccessible::Role role, AccessibleTextSource source);
// A widget given a control's role (button, check box, radio button, list item, page tab,
// link) that is no QAbstractButton offers a press too: a left click at its centre, posted
// to it, as a tap would come.
//
// The same with a fixed role and no source of text: the name comes from the widget's own
// accessible name, else from the texts drawn inside it (a dialog named by its title).
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// A widget given a control's role (button, check box, radio button, list item, page tab,
// link) that is no QAbstractButton: it acts on a click of its own, and the keyboard presses
// it through pressPaintedControl (a click at its centre, posted, as its press action gives).
bool isPaintedControl(const QWidget *widget);
void pressPaintedControl(QWidget *widget);

// Tells assistive tools whether a painted check mark or radio mark of `widget` is on (what
// `checked` answers at each query); for a widget that is no QAbstractButton.
void setAccessibleChecked(QWidget *widget, std::function<bool()> checked);

// The parts of one widget that paints several controls side by side (a navigation bar's
// cells): each is a child in the tree, with its name, place, selection and a press that
// clicks its centre. The sources follow the same rule as a text source's: they run only
// while the widget is whole (when it is shown or painted), and tools hear what they
// answered then.
struct AccessibleCells {
    QAccessible::Role role = QAccessible::PageTab;
    std::function<int()> count;
    std::function<QString(int)> name;
    // In the widget's coordinates.
    std::function<QRect(int)> rect;
    std::function<bool(int)> selected;
};
// The widget is one control to the keyboard, a Tab stop (when it had no focus policy) whose
// arrow keys move a cursor along the cells (cellCursor).
void setAccessibleCells(QWidget *widget, QAccessible::Role role, AccessibleCells cells);

// The keyboard's cell of a widget given cells: where Return and Space press and the focus
// ring goes; tools hear it as the focused child. It starts on the selected cell (else the
// first) each time the widget takes the focus. -1 for a widget without cells.
int cellCursor(const QWidget *widget);
// To the cell `to`, kept within the cells.
void moveCellCursor(QWidget *widget, int to);
// The cursor's cell in the widget's coordinates; empty without one.
QRect cellCursorRect(const QWidget *widget);
// A click at the centre of the cursor's cell, posted, as its press action gives.
void pressCellCursor(QWidget *widget);

// The name assistive tools hear for `widget`: its accessible name, its source, a button's
// text or tool tip, else the texts of the visible widgets inside it in order (labels and
// named painted widgets), joined by spaces. Empty when it shows no text.
QString accessibleTextOf(const QWidget *widget);

// Installs the toolkit's interface factory once per process (later calls do nothing). It
// serves every button but Qt's check boxes and radio buttons (name as above; role push button,
// check box when checkable, radio button when one of an exclusive group; press and toggle act
// through a queued click) and every widget given a source or role above; Qt's own interfaces
// serve everything else. The toolkit installs it when the application object is made; main
// thread only.
void installAccessibleFactory();

} // namespace corvalen::toolkit

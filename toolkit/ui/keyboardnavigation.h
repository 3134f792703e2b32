#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace corvalen::toolkit {

class FocusRing;
class Navigator;

// Return or Enter in `scope` (a page, dialog or sheet) presses `button` when the focused
// control inside leaves the key to it: a check box, a radio tile, a label. A text field's
// Return is its form's (returnPressed). nullptr clears it.
void setDefaultButton(QWidget *scope, QAbstractButton *button);
QAbstractButton *defaultButton(const QWidget *scope);

// Marks `button` as its page's way back: Alt+Left (and the Back key) press it while it shows,
// is enabled, and no dialog, sheet or overlay lies over its page.
void setBackButton(QAbstractButton *button);
bool isBackButton(const QWidget *widget);

// Marks `widget` as drawing the focus itself (an item view that rings its current row): the
// shared ring stays off it.
void setDrawsOwnFocus(QWidget *widget);
bool drawsOwnFocus(const QWidget *widget);

// The keyboard conventions of the Linux desktops for everything under one root navigator,
// in one place:
// - Return or Enter presses the focused button; on a check box, a radio button or a toggle
//   (which Space toggles) it goes on to the default button of the page or dialog.
// - Return, Enter and Space press a focused painted control (a widget given a control's
//   accessible role that is no QAbstractButton), as its press action does.
// - On a widget of painted cells (a navigation bar) the arrow keys, Home and End move the
//   cell cursor, Return, Enter and Space press its cell; the ring goes round that cell.
// - Alt+Left (and the Back key) press the back button of the page the keyboard is on.
// - A control the keyboard focuses is scrolled into view in every scroll area around it.
// - The focused control shows the focus ring while the keyboard is in use: from a key press
//   to the next mouse press, anywhere in the application (a mouse user meets the looks the
//   controls have of their own).
// - When the focused widget goes (deleted or hidden with its page) and no focus is left,
//   on the next turn the control made in its place takes it (same object name and kind,
//   content rebuilt), else the first control of the layer the keyboard belongs to.
// Owned by `root`'s parent object chain through `root`. Main thread only.
class KeyboardNavigation final : public QObject {
    Q_OBJECT
public:
    explicit KeyboardNavigation(Navigator *root);
    ~KeyboardNavigation() override;
    Q_DISABLE_COPY_MOVE(KeyboardNavigation)

    void setRingColors(QColor outer, QColor inner);
    // The keyboard is in use (a key was pressed since the last mouse press).
    bool keyboardInUse() const { return m_keyboard; }
    // The ring, while it is shown; nullptr otherwise.
    FocusRing *ring() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QWidget *receiver, QKeyEvent *key);
    bool handleCellKey(QWidget *widget, QKeyEvent *key);
    bool goBack();
    void focusChanged(QWidget *old, QWidget *now);
    void placeRing();
    void refocusIfLost();

    QPointer<Navigator> m_root;
    QPointer<FocusRing> m_ring;
    QPointer<QWidget> m_lastFocus;
    QString m_lastFocusName;
    const char *m_lastFocusClass = nullptr;
    QColor m_outer = Qt::black;
    QColor m_inner = Qt::white;
    bool m_keyboard = false;
    bool m_refocusPending = false;
};

} // namespace corvalen::toolkit

#pragma once

// A screen at the keyboard: from where the screen put the focus, Tab round the whole cycle
// (and Shift+Tab round it the other way), judging each stop on what it draws, and then the
// controls the mouse can use that the cycle left out.

#include <QList>
#include <QString>
#include <QStringList>

#include "tests/screencheck/screenchecks.h"

class QWidget;

namespace corvalen::testing::screencheck {

struct FocusStop {
    QString widget;     // as a fault names it
    QString name;       // what a screen reader hears
    bool shown = false; // the focus changes the stop visibly (see walkFocus)
};

struct FocusWalk {
    // One turn of the Tab cycle, in order.
    QList<FocusStop> stops;
    QList<Fault> faults;
    int shownCount() const;
};

// Walks the Tab cycle of the shown, active `window` with key events given to its window
// as the platform gives them. The checks:
//   focus-start     when the screen came up the focus is on nothing, or under a barrier or
//                   overlay (a text field being typed into may keep it there)
//   focus-name      a stop with no accessible name (nor a focused child with one)
//   focus-control   a stop that is no control: a filler, a label, a viewport, a page
//   focus-unseen    a stop whose focus changes no pixel, or fewer pixels by 3:1 against its
//                   unfocused look than a one-pixel outline of the control (of the child it
//                   says is focused, a list's item, a bar's cell) has
//   focus-covered   a stop under a barrier or overlay, where the mouse cannot reach it
//   focus-lost      Tab leaves the focus on nothing
//   focus-trap      Tab (or Shift+Tab) stays on one stop, or goes round a cycle that leaves
//                   out a control that takes the focus by Tab
//   focus-unreached a control the mouse can use that takes no focus by Tab, is no member of
//                   an arrow-key group in the cycle and lies in no list or tab bar that is
// Controls are buttons, text fields, boxes, sliders, tab bars, item views, labels and text
// views with links, and widgets whose accessible role is a control's. The mouse can use a
// control that is shown, enabled and not covered by a later sibling of it or of one of its
// parents (a barrier, an overlay); one scrolled out of sight counts.
FocusWalk walkFocus(QWidget *window);

// The Tab stops of every screen walked, for a person to read: a line per screen with its
// stops and how many of them show their focus, then a line per stop.
class FocusReport {
public:
    void add(const QString &screen, const FocusWalk &walk);
    bool save(const QString &path) const; // written atomically
    // "N screens, S Tab stops, K of them show their focus".
    QString summary() const;

private:
    QStringList m_lines;
    int m_screens = 0;
    int m_stops = 0;
    int m_shown = 0;
};

} // namespace corvalen::testing::screencheck

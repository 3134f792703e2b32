#pragma once

// The checks of how a screen is laid out and drawn as a whole, beyond each text and icon
// (checkScreen): what lines up, what is centred, what a one-colour picture draws, and
// whether the screen draws the same at another scale. Read from the grab and the widgets'
// places, as checkScreen is.

#include <optional>

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>

#include "tests/screencheck/screenchecks.h"

class QWidget;

namespace corvalen::testing::screencheck {

// Checks every visible widget under `root` on `grab` (`root->grab()`):
//   form     the text fields stacked in one column of a page share both edges, and a wide
//            button under them (the form's submit) spans the same column
//   centred  a box (a card, a field, a filled panel) wider than half its parent sits with
//            equal gaps left and right, unless something is drawn beside it
//   tint     an icon drawn in one colour shows only that colour and its blends with the
//            background (no fringe of another hue at its soft edges)
QList<Fault> checkLayout(QWidget *root, const QImage &grab);

// "scale": drawn again at 1.5 times (when `grab` is at 1x), the screen shows every line it
// shows at 1x, and no other: a divider or frame one pixel thick that a fractional scale
// loses, or draws over part of its length only. A line drawn thinner still counts. Draws
// the screen a second time, so it costs about as much again as the grab.
QList<Fault> checkScale(QWidget *root, const QImage &grab);

// The pixels of `area` in `image` that are neither the background (the area's most common
// colour) nor the ink (its most common other colour) nor a blend of the two: a picture in
// one colour has none beyond anti-aliasing's rounding. `worst` gets the farthest of them.
int offInkPixels(const QImage &image, const QRect &area, QColor *worst = nullptr);

// `w` is wholly on screen: no ancestor up to `root` (a scroll area's viewport) clips it.
bool wholeOnScreen(const QWidget *w, const QWidget *root);

// The fault of a one-colour picture `name` drawn in `area` of `image`, if it has a fringe.
std::optional<Fault> oneColourFault(const QImage &image, const QRect &area, const QString &name);

} // namespace corvalen::testing::screencheck

#pragma once
// What the driver checks beyond each screen's own widgets: the brand's frame around the
// pages (the second brand's navigation bar at the window's foot, none in the product; the
// entry it marks), the tinted pictures of the app's own kind and the brand of the tour shown.
#include <QImage>
#include <QList>

#include "tests/screencheck/screenchecks.h"

class QWidget;

namespace corvalen::testing::screencheck {

// `secondBrand`: the brand in force has the navigation bar. `covered`: a dialog's barrier
// or an overlay lies over it (dimmed on purpose), so only its place is checked. `location`:
// the router's; the bar marks, in its drawn colours, the entry whose page is shown or whose
// menu (the account menu, the help menu) lists it.
QList<Fault> checkBrandFrame(QWidget *window, const QImage &grab, bool secondBrand, bool covered,
                             const QString &location);

// Every tinted picture shown under `window` is drawn in its one colour (no fringe of
// another hue at its edges).
QList<Fault> checkTintedPictures(QWidget *window, const QImage &grab);

// The tour shown is the brand's in force: its picture is one of the demo service's tour
// pictures for `appKey` in `language` (none shown: nothing to check).
QList<Fault> checkTourBrand(const QString &appKey, const QString &language);

} // namespace corvalen::testing::screencheck

#include "tests/screencheck/driverchecks.h"

#include <QWidget>

#include "app/shell/sidenavigation.h"
#include "tests/support/drawn.h"

namespace corvalen::testing::screencheck {

QList<Fault> checkBrandFrame(QWidget *window, const QImage &grab, bool secondBrand, bool covered)
{
    QList<Fault> out;
    QList<app::SideNavigation *> bars;
    for (app::SideNavigation *bar : window->findChildren<app::SideNavigation *>())
        if (bar->isVisibleTo(window))
            bars.append(bar);
    const QString frame = QStringLiteral("navigation bar");
    if (!secondBrand) {
        if (!bars.isEmpty())
            out.append({frame, QStringLiteral("SideNavigation"),
                        QStringLiteral("%1 bar(s) shown in the product's brand").arg(bars.size())});
        return out;
    }
    if (bars.size() != 1) {
        out.append({frame, QStringLiteral("ShellFrame"), QStringLiteral("%1 bars shown, one wanted").arg(bars.size())});
        return out;
    }
    const QRect area = areaIn(window, bars.first());
    if (area.bottom() != window->height() - 1 || area.height() < 40)
        out.append({frame, QStringLiteral("SideNavigation"),
                    QStringLiteral("at %1,%2 %3x%4, not 40 or more high at the window's foot")
                        .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())});
    if (covered)
        return out;
    const TextReading r = readText(grab, area);
    if (r.inkPixels < kMinInkPixels || r.ratio() < 3.0)
        out.append({frame, QStringLiteral("SideNavigation"),
                    QStringLiteral("entries %1 on %2, %3:1 (3:1 wanted), %4 ink pixels")
                        .arg(r.ink.name(), r.background.name()).arg(r.ratio(), 0, 'f', 2).arg(r.inkPixels)});
    return out;
}

} // namespace corvalen::testing::screencheck

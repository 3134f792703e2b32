/*
 * Judges a grab of a window, and the widgets behind it, and returns what is wrong as a list of
 * faults, empty when nothing is. The bar check settles which bar is shown and where it lies before
 * reading any pixels, then compares the entry found by its colour with the entry the location
 * calls for. The picture check reads colours in the same grab. The tour check reads no pixels: it
 * looks up the shown picture's path in a JSON table. No state is kept between calls.
 */
#include "tests/screencheck/driverchecks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "app/shell/configuredmenus.h"
#include "app/shell/sidenavigation.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/pagetour.h"
#include "app/ui/touroverlay.h"
#include "tests/screencheck/layoutchecks.h"
#include "tests/support/drawn.h"
#include "tools/demo-service/webcontents.h"

namespace corvalen::testing::screencheck {

namespace {

// The route a location shows: "/" is home's, a query is left out.
QString routeOf(const QString &location)
{
    // Field 0 is what stands before the first slash, so field 1 is the first path segment:
    // "/orders/12?tab=3" gives "orders".
    const QString route = location.section(u'?', 0, 0).section(u'/', 1, 1);
    return route.isEmpty() ? QStringLiteral("home") : route;
}

bool menuLists(const QList<app::MenuItemSection> &menu, const QString &route)
{
    for (const app::MenuItemSection &section : menu)
        for (const app::MenuItemRecord &item : section)
            if (item.value(QStringLiteral("route")).toString() == route)
                return true;
    return false;
}

// The entry that should be marked while `route` is shown: -1 when none says so.
int entryOf(const QList<app::NavigationEntry> &entries, const QString &route)
{
    // An entry's own route wins over a menu that lists the same route, even when the menu's entry
    // comes earlier; hence two passes.
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].route == route)
            return i;
    for (int i = 0; i < entries.size(); ++i)
        if ((entries[i].route == QLatin1String("accountMenu") &&
             menuLists(app::accountMenuSections(), route)) ||
            (entries[i].route == QLatin1String("helpMenu") &&
             menuLists(app::helpMenuSections(), route)))
            return i;
    return -1;
}

// The cell drawn in the marked colour (its hue, saturated), -1 when no one cell is.
int markedCell(const QImage &grab, const QRect &bar, const app::SideNavigation *navigation)
{
    const int hue = QColor::fromRgba(app::kNavigationSelected).hslHue();
    int marked = -1;
    for (int i = 0; i < navigation->entries().size(); ++i) {
        // Cells are moved from the bar's coordinates to the image's and clipped to it, as pixels
        // outside the image cannot be read. A cell wholly outside becomes empty and counts
        // nothing.
        const QRect cell =
            navigation->cellRect(i).translated(bar.topLeft()).intersected(grab.rect());
        int count = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor c = grab.pixelColor(x, y);
                // The hue may be off by 6 degrees, which lets blended edge pixels count; the
                // saturation floor keeps out greys, whose hue means nothing.
                count += std::abs(c.hslHue() - hue) <= 6 && c.hslSaturation() > 128;
            }
        // Fewer than 12 matching pixels are taken as stray colour, not a mark.
        if (count >= 12) {
            // Two marked cells give the same answer as none, so a doubled mark fails too when an
            // entry is wanted.
            if (marked >= 0)
                return -1;
            marked = i;
        }
    }
    return marked;
}

} // namespace

QList<Fault> checkBrandFrame(QWidget *window, const QImage &grab, bool secondBrand, bool covered,
                             const QString &location)
{
    QList<Fault> out;
    QList<app::SideNavigation *> bars;
    // Visibility is asked relative to the window, so a bar on a hidden page is left out.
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
    // What follows reads the first bar, so it needs exactly one.
    if (bars.size() != 1) {
        out.append({frame, QStringLiteral("ShellFrame"),
                    QStringLiteral("%1 bars shown, one wanted").arg(bars.size())});
        return out;
    }
    const QRect area = areaIn(window, bars.first());
    // QRect's bottom is the last row inside it: a bar 60 high at y 740 ends at 799, the foot of a
    // window 800 high.
    if (area.bottom() != window->height() - 1 || area.height() < 40)
        out.append({frame, QStringLiteral("SideNavigation"),
                    QStringLiteral("at %1,%2 %3x%4, not 40 or more high at the window's foot")
                        .arg(area.x())
                        .arg(area.y())
                        .arg(area.width())
                        .arg(area.height())});
    if (covered)
        return out;
    // Read at the window's own size, as checkScreen reads: the areas are the widgets'.
    const QImage image =
        grab.size() == window->size()
            ? grab
            : grab.scaled(window->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const TextReading r = readText(image, area);
    // Too little ink is a fault of its own, since a ratio taken from a nearly blank bar proves
    // nothing.
    if (r.inkPixels < kMinInkPixels || r.ratio() < 3.0)
        out.append({frame, QStringLiteral("SideNavigation"),
                    QStringLiteral("entries %1 on %2, %3:1 (3:1 wanted), %4 ink pixels")
                        .arg(r.ink.name(), r.background.name())
                        .arg(r.ratio(), 0, 'f', 2)
                        .arg(r.inkPixels)});
    const app::SideNavigation *navigation = bars.first();
    const int wanted = entryOf(navigation->entries(), routeOf(location));
    const int marked = markedCell(image, area, navigation);
    // A page that belongs to no entry leaves the mark unjudged. A missing mark is -1, which
    // differs from any wanted index and is reported as "no entry".
    if (wanted >= 0 && marked != wanted)
        out.append({frame, QStringLiteral("SideNavigation"),
                    QStringLiteral("%1 marked while %2 is shown, %3 wanted")
                        .arg(marked >= 0 ? navigation->entries()[marked].route
                                         : QStringLiteral("no entry"),
                             location, navigation->entries()[wanted].route)});
    return out;
}

QList<Fault> checkTintedPictures(QWidget *window, const QImage &grab)
{
    QList<Fault> out;
    const qreal scale = grab.devicePixelRatio();
    for (app::FutureAssetImage *picture : window->findChildren<app::FutureAssetImage *>()) {
        // A picture partly out of sight is skipped, since its box would take in pixels that are
        // not its own.
        if (!picture->isVisibleTo(window) || !picture->tint() || !picture->showsImage() ||
            !wholeOnScreen(picture, window))
            continue;
        const QRect box = areaIn(window, picture);
        // Widget boxes are in logical pixels, the grab in device pixels: at scale 2 a 24x24 box at
        // 10,20 becomes 48x48 at 20,40.
        const QRect device(QPoint(int(box.left() * scale), int(box.top() * scale)),
                           box.size() * scale);
        const QString name = picture->objectName().isEmpty() ? QStringLiteral("FutureAssetImage")
                                                             : picture->objectName();
        if (auto fault = oneColourFault(grab, device, name))
            out.append(*fault);
    }
    return out;
}

QList<Fault> checkTourBrand(const QString &appKey, const QString &language)
{
    const app::TourOverlay *tour = app::currentTourOverlay();
    if (!tour || !tour->isVisible())
        return {};
    const QString shown = tour->currentPicture().path();
    QFile table(demo::webContentsFolder({}) + QStringLiteral("/tour.") + language +
                QStringLiteral(".json"));
    // An unreadable table is a fault, so that a missing file cannot pass for a correct tour.
    if (!table.open(QIODevice::ReadOnly))
        return {{QStringLiteral("tour"), QStringLiteral("TourOverlay"),
                 QStringLiteral("no tour table at ") + table.fileName()}};
    QStringList brands;
    // Text that is not a JSON array yields no records, and the check ends in the "no tour record"
    // fault.
    for (const QJsonValue &value : QJsonDocument::fromJson(table.readAll()).array()) {
        const QJsonObject record = value.toObject();
        const QStringList pictures =
            record.value(QStringLiteral("field_medias")).toString().split(u'|', Qt::SkipEmptyParts);
        // The table's names are matched against the end of the shown path, so a folder or prefix
        // before them does not matter.
        if (std::none_of(pictures.cbegin(), pictures.cend(),
                         [&](const QString &p) { return shown.endsWith(p); }))
            continue;
        const QStringList apps =
            record.value(QStringLiteral("field_apps")).toString().split(u'|', Qt::SkipEmptyParts);
        // A record that names no apps fits any brand. One fitting record is enough; otherwise the
        // search goes on, as several records may share a picture.
        if (apps.isEmpty() || apps.contains(appKey))
            return {};
        // Kept for the message: records for "a|b" and "c" are reported as a/b/c.
        brands << apps;
    }
    return {
        {QStringLiteral("tour"), QStringLiteral("TourOverlay"),
         QStringLiteral("shows %1, a tour picture of %2, in the brand %3")
             .arg(shown, brands.isEmpty() ? QStringLiteral("no tour record") : brands.join(u'/'),
                  appKey)}};
}

} // namespace corvalen::testing::screencheck

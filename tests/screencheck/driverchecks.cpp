#include "tests/screencheck/driverchecks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "app/shell/sidenavigation.h"
#include "app/ui/pagetour.h"
#include "app/ui/touroverlay.h"
#include "tests/support/drawn.h"
#include "tools/demo-service/webcontents.h"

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

QList<Fault> checkTourBrand(const QString &appKey, const QString &language)
{
    const app::TourOverlay *tour = app::currentTourOverlay();
    if (!tour || !tour->isVisible())
        return {};
    const QString shown = tour->currentPicture().path();
    QFile table(demo::webContentsFolder({}) + QStringLiteral("/tour.") + language + QStringLiteral(".json"));
    if (!table.open(QIODevice::ReadOnly))
        return {{QStringLiteral("tour"), QStringLiteral("TourOverlay"), QStringLiteral("no tour table at ") + table.fileName()}};
    QStringList brands;
    for (const QJsonValue &value : QJsonDocument::fromJson(table.readAll()).array()) {
        const QJsonObject record = value.toObject();
        const QStringList pictures = record.value(QStringLiteral("field_medias")).toString().split(u'|', Qt::SkipEmptyParts);
        if (std::none_of(pictures.cbegin(), pictures.cend(), [&](const QString &p) { return shown.endsWith(p); }))
            continue;
        const QStringList apps = record.value(QStringLiteral("field_apps")).toString().split(u'|', Qt::SkipEmptyParts);
        if (apps.isEmpty() || apps.contains(appKey))
            return {};
        brands << apps;
    }
    return {{QStringLiteral("tour"), QStringLiteral("TourOverlay"),
             QStringLiteral("shows %1, a tour picture of %2, in the brand %3")
                 .arg(shown, brands.isEmpty() ? QStringLiteral("no tour record") : brands.join(u'/'), appKey)}};
}

} // namespace corvalen::testing::screencheck

/*
 * Draws the bottom navigation bar from the configured menu and maps locations to its entries.
 * rebuild stores the result of navigationEntries in m_entries, and runs again when the menus or
 * translations change. The selection is not held by the widget but in the app-wide index: painting
 * reads it through shownIndex, and a click writes it before navigating. In the other direction,
 * entryForLocation turns a location into an index, trying the entries' own routes first and the
 * account and help menus second.
 */
#include "app/shell/sidenavigation.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/shellframe.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "toolkit/image/imagefile.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

constexpr int kNavigationIconSize = 25;
constexpr int kNavigationBarHeight = 58;
constexpr int kNavigationLabelSize = 12;

} // namespace

QList<NavigationEntry> navigationEntries(const LocaleModel *locale)
{
    QList<NavigationEntry> out;
    for (const MenuItemRecord &record : bottomNavMenu()) {
        NavigationEntry entry;
        entry.route = record.value(QStringLiteral("route")).toString();
        entry.item.asset = record.value(QStringLiteral("asset")).toString();
        // The icon is looked up only when no image is configured. paintEvent chooses by the same
        // test, so an entry whose image cannot be loaded shows its label alone and does not fall
        // back to an icon.
        if (entry.item.asset.isEmpty())
            entry.item.icon = menuItemIcon(record);
        const QString title = record.value(QStringLiteral("title")).toString();
        // The label is stored already translated, which is why a language change has to rebuild
        // the entries.
        entry.item.label = locale ? locale->translate(title) : translate(title);
        out << entry;
    }
    return out;
}

int navigationIndexForLocation(const QString &location, const QList<NavigationEntry> &entries)
{
    for (int i = 0; i < entries.size(); ++i) {
        const QString &route = entries[i].route;
        // An empty route would occur in every location.
        if (route.isEmpty())
            continue;
        // This is a substring test and the first hit wins, so the menu's order matters: with the
        // routes "a" and "ab" in that order, "/ab" yields 0, because it also contains "a". For "/"
        // only a route equal to "home" counts.
        if (location == QLatin1String("/") ? route == QLatin1String("home")
                                           : location.contains(route))
            return i;
    }
    return -1;
}

int navigationIndexByMenus(const QString &location, const QList<NavigationEntry> &entries)
{
    QString route = location.startsWith(u'/') ? location.mid(1) : location;
    // Keeps the first path segment without the query: "/login/reset?x=1" becomes "login". Unlike
    // the substring test above, the comparison below needs the whole segment to be equal.
    route = route.section(u'?', 0, 0).section(u'/', 0, 0);
    // An empty route would equal that of a menu item that has none.
    if (route.isEmpty())
        return -1;
    for (int i = 0; i < entries.size(); ++i) {
        const QString &entry = entries[i].route;
        // Only the entries that open the account or help menu have a list to search; every other
        // entry is skipped.
        const QList<MenuItemSection> *menu =
            entry == QLatin1String("accountMenu") ? &accountMenuSections()
            : entry == QLatin1String("helpMenu")  ? &helpMenuSections()
                                                  : nullptr;
        if (!menu)
            continue;
        for (const MenuItemSection &section : *menu)
            for (const MenuItemRecord &item : section)
                if (item.value(QStringLiteral("route")).toString() == route)
                    return i;
    }
    return -1;
}

SideNavigation::SideNavigation(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("side_navigation"));
    // Promises Qt that each paint covers the whole widget, which the white fill at the start of
    // paintEvent does. Removing that fill would leave stale pixels behind.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kNavigationBarHeight);
    setCursor(Qt::PointingHandCursor);
    toolkit::keepClearOfSnackBars(this);
    toolkit::AccessibleCells cells;
    // These callbacks read the live entries and selection when called, so a rebuild needs no new
    // registration. value(i) gives an empty label for an index out of range.
    cells.count = [this]() { return int(m_entries.size()); };
    cells.name = [this](int i) { return m_entries.value(i).item.label; };
    cells.rect = [this](int i) { return cellRect(i); };
    cells.selected = [this](int i) { return i == shownIndex(); };
    toolkit::setAccessibleCells(this, QAccessible::PageTab, std::move(cells));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgba(0x42000000));
    shadow->setOffset(0, -0.1);
    shadow->setBlurRadius(6);
    setGraphicsEffect(shadow);
    connect(&configuredMenus(), &ConfiguredMenus::menusChanged, this, &SideNavigation::rebuild);
    connect(&TranslationStore::shared(), &TranslationStore::changed, this,
            &SideNavigation::rebuild);
    rebuild();
}

void SideNavigation::rebuild()
{
    m_entries = navigationEntries();
    // No entries, no bar. (A parentless widget is only shown by the layout that takes it.)
    if (m_entries.isEmpty())
        hide();
    else if (parentWidget())
        show();
    update();
}

int SideNavigation::shownIndex() const
{
    if (m_entries.isEmpty())
        return -1;
    // The shared index may lie beyond the entries, for example after the menu shrank: index 4 with
    // three entries is drawn as 2. The stored value itself is not changed.
    return std::clamp(selectedNavigationIndex(), 0, int(m_entries.size()) - 1);
}

QRect SideNavigation::cellRect(int index) const
{
    const int n = std::max(1, int(m_entries.size()));
    // Both edges are computed from the full width, so neighbours share an edge and rounding leaves
    // no gap: at width 100 three cells start at 0, 33 and 66 and are 33, 33 and 34 wide. The lower
    // limit of 1 on n avoids a division by zero.
    const int left = width() * index / n;
    const int right = width() * (index + 1) / n;
    return QRect(left, 0, right - left, height());
}

QSize SideNavigation::sizeHint() const
{
    return {width(), kNavigationBarHeight};
}

QPixmap SideNavigation::assetImage(const QString &asset) const
{
    // Shared by all bars and kept for the life of the process. The key is the resolved file, not
    // the asset name, so an asset that later resolves to another file gets its own entry. Whatever
    // the first read returned is kept, a null pixmap included.
    static QHash<QString, QPixmap> cache;
    const QString file = assetFile(resolveAssetCached(asset));
    if (file.isEmpty())
        return {};
    auto it = cache.find(file);
    if (it == cache.end())
        it = cache.insert(file, toolkit::readPixmapFile(file));
    return *it;
}

void SideNavigation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::white);
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(kNavigationLabelSize);
    p.setFont(font);
    const int selected = shownIndex();
    // The amber itself is 1.8:1 on the white bar: its labels take a darker shade of it.
    const QColor selectedInk = readableOn(QColor::fromRgba(kNavigationSelected), Qt::white);
    for (int i = 0; i < m_entries.size(); ++i) {
        const NavigationEntry &entry = m_entries[i];
        const QRect cell = cellRect(i);
        const QColor color = i == selected ? selectedInk : QColor::fromRgba(kNavigationUnselected);
        // The icon is centred horizontally, 8 below the top. In a bar 58 high it spans 8 to 33, so
        // the label below starts at 36 and has a height of 21.
        const QRectF iconBox(cell.center().x() - kNavigationIconSize / 2.0, cell.top() + 8,
                             kNavigationIconSize, kNavigationIconSize);
        if (!entry.item.asset.isEmpty()) {
            const QPixmap image = assetImage(entry.item.asset);
            if (!image.isNull()) {
                // Scales to the icon box without distortion: an image of 50 by 100 is drawn 12.5
                // by 25, centred.
                const QSizeF fitted =
                    QSizeF(image.size()).scaled(iconBox.size(), Qt::KeepAspectRatio);
                p.drawPixmap(
                    QRectF(iconBox.center() - QPointF(fitted.width() / 2, fitted.height() / 2),
                           fitted),
                    image, QRectF(image.rect()));
            }
        } else if (entry.item.icon) {
            toolkit::paintMaterialIcon(p, iconBox, entry.item.icon->codePoint, color);
        }
        p.setPen(color);
        const QRect label(cell.left() + 2, int(iconBox.bottom()) + 3, cell.width() - 4,
                          cell.bottom() - int(iconBox.bottom()) - 3);
        p.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                   p.fontMetrics().elidedText(entry.item.label, Qt::ElideRight, label.width()));
    }
}

void SideNavigation::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // The release must be inside the bar, so dragging off it before letting go cancels the click.
    if (event->button() != Qt::LeftButton || m_entries.isEmpty() ||
        !rect().contains(event->position().toPoint()))
        return;
    const int index =
        std::clamp(int(event->position().x()) * int(m_entries.size()) / std::max(1, width()), 0,
                   int(m_entries.size()) - 1);
    if (index == selectedNavigationIndex())
        return;
    // The selection moves before the navigation starts, so the clicked cell is marked without
    // waiting for the location to change.
    setSelectedNavigationIndex(index);
    update();
    if (const QWidget *context = navigatorKey().currentContext())
        goToRoute(context, m_entries[index].route, {}, {.go = true});
}

int entryForLocation(const QString &location)
{
    // Builds the entries afresh from the configured menu, so the lookup works without a bar
    // instance.
    const QList<NavigationEntry> entries = navigationEntries();
    const int own = navigationIndexForLocation(location, entries);
    return own >= 0 ? own : navigationIndexByMenus(location, entries);
}

} // namespace corvalen::app

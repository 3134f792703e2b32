#pragma once

#include <optional>

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

class LocaleModel;

// One item of the navigation bar: the image at `asset` (an asset path) when set, else the
// icon; the label under it.
struct NavigationBarItem {
    std::optional<toolkit::Icon> icon;
    QString asset;
    QString label;
};

struct NavigationEntry {
    QString route;
    NavigationBarItem item;
};

// Every entry of the configured bottom navigation menu, in order, labelled in the current
// language (the locale model's, when given).
QList<NavigationEntry> navigationEntries(const LocaleModel *locale = nullptr);
// "/" is the first entry whose route is "home"; any other location the first entry whose
// route occurs in it. -1 when none matches.
int navigationIndexForLocation(const QString &location, const QList<NavigationEntry> &entries);
// For a location that names no entry: the first entry opening a menu (the account menu, the
// help menu) that lists the location's route, so a page reached another way (Sign in from
// the home page's button) marks the entry it belongs to. -1 when none lists it.
int navigationIndexByMenus(const QString &location, const QList<NavigationEntry> &entries);

// The selected item's colour and the others'.
inline constexpr QRgb kNavigationSelected = 0xFFF8B500;
inline constexpr QRgb kNavigationUnselected = 0xFF757575;

// The second brand's navigation bar under the pages: one cell per entry, the selected one
// (selectedNavigationIndex, limited to the entries) in amber, the others in grey, under
// a shadow cast upwards. A click on another cell selects it and goes to its route; a click
// on the selected one does nothing. It follows the configured menus and the language, and
// hides itself while the menu has no entries. Main thread only.
class SideNavigation final : public QWidget {
    Q_OBJECT
public:
    explicit SideNavigation(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SideNavigation)

    const QList<NavigationEntry> &entries() const { return m_entries; }
    // The index drawn as selected.
    int shownIndex() const;
    QRect cellRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rebuild();
    QPixmap assetImage(const QString &asset) const;

    QList<NavigationEntry> m_entries;
};

// Installs the bar and its location lookup into the shell frame.
void installSideNavigation();

} // namespace corvalen::app

#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "toolkit/ui/page.h"

class QLabel;
class QVBoxLayout;

namespace corvalen::toolkit {
class FlowLayout;
class IconView;
} // namespace corvalen::toolkit

namespace corvalen::app {

class MenuItemTile;
class PageScaffold;

// The title a menu page shows for an entry: the current language's translation when it
// holds the title as a key, else the title itself; placeholders filled either way.
QString menuDisplayTitle(const QString &title);
// A configuration number: `fallback` when missing or not a number; with `floorAtZero`,
// a negative value counts as 0.
double menuConfigNumber(const QString &key, double fallback, bool floorAtZero = true);
// "menu_font_scale": 1 by default, never below 0.
double menuFontScale();

// One compact row of the menu page: the entry's icon and title in its colour. A click
// calls `onTap` (none for an entry that cannot be activated). Keyboard: space activates.
class MenuListRow final : public QAbstractButton {
    Q_OBJECT
public:
    MenuListRow(char32_t icon, int iconSize, const QString &title, qreal titleSize, QColor color,
                int verticalPadding, std::function<void()> onTap, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MenuListRow)

    toolkit::IconView *iconView() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    bool activatable() const { return bool(m_onTap); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    toolkit::IconView *m_icon = nullptr;
    QLabel *m_title = nullptr;
    std::function<void()> m_onTap;
};

// The page of the route "menu": the brand image as title, the configured menu sections
// (scrolling) and, at the bottom under a divider, the sign-in or sign-out entry. Rebuilds
// on user, language and menu changes; the configuration numbers are read at every build.
class MenuPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit MenuPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MenuPage)

    // The entry rows in order (object names "menu_" + route), and the gaps between sections.
    QList<MenuListRow *> rows() const;
    QList<QWidget *> sectionGaps() const;
    MenuListRow *routeAction() const { return m_action; }
    QWidget *divider() const { return m_divider; }
    PageScaffold *scaffold() const { return m_scaffold; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    PageScaffold *m_scaffold = nullptr;
    QWidget *m_menu = nullptr;
    QVBoxLayout *m_menuColumn = nullptr;
    QWidget *m_divider = nullptr;
    QVBoxLayout *m_bottom = nullptr;
    MenuListRow *m_action = nullptr;
};

// The page of the route "accountMenu": the plan badge and greeting, then the configured
// account sections as tiles with live values (plan end, points, devices).
class AccountMenuPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit AccountMenuPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AccountMenuPage)

    const QString &name() const { return m_name; }
    const QString &planType() const { return m_planType; }
    bool deletionSwitch() const { return m_deletionSwitch; }
    QLabel *greeting() const { return m_greeting; }
    QWidget *badge() const { return m_badge; }
    // Tiles by object name ("account_menu_" + route).
    QList<MenuItemTile *> tiles() const;
    PageScaffold *scaffold() const { return m_scaffold; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    std::optional<QString> trailingTextFor(const QVariantMap &entry) const;

    QString m_name;
    QString m_planType = QStringLiteral("free");
    bool m_deletionSwitch = false;
    PageScaffold *m_scaffold = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_badge = nullptr;
    QString m_badgeType;
    QLabel *m_greeting = nullptr;
    QList<QWidget *> m_built;
};

// The page of the route "helpMenu": the configured help sections as tiles; a tap pushes.
class HelpMenuPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit HelpMenuPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(HelpMenuPage)

    QList<MenuItemTile *> tiles() const;
    PageScaffold *scaffold() const { return m_scaffold; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    PageScaffold *m_scaffold = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<QWidget *> m_built;
};

// One tile of the contact menu: a 75 by 75 outlined box with the entry's icon, the title
// under it.
class ContactTile final : public QWidget {
    Q_OBJECT
public:
    ContactTile(char32_t icon, QColor color, const QString &title, qreal titleSize, int width,
                std::function<void()> onTap, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ContactTile)

    QAbstractButton *button() const { return m_button; }
    QLabel *titleLabel() const { return m_title; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

private:
    QAbstractButton *m_button = nullptr;
    QLabel *m_title = nullptr;
    QColor m_color;
};

// The page of the route "contact": the configured contact entries as tiles in rows spread
// evenly over the width; a short last row keeps the columns of the rows above.
class ContactMenu final : public toolkit::Page {
    Q_OBJECT
public:
    explicit ContactMenu(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ContactMenu)

    QList<ContactTile *> tiles() const;
    PageScaffold *scaffold() const { return m_scaffold; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    PageScaffold *m_scaffold = nullptr;
    QWidget *m_wrap = nullptr;
    toolkit::FlowLayout *m_flow = nullptr;
};

} // namespace corvalen::app

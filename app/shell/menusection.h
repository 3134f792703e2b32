#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QWidget>

namespace corvalen::app {

// The fill of a menu card: white for the second brand, the product's dark panel.
QColor menuCardColor();

// A card (radius 12, elevation 1) holding menu entries in a column: white for the second
// brand, the dark panel colour for the product, whose entries are drawn white.

class MenuSection final : public QWidget {
    Q_OBJECT
public:
    explicit MenuSection(const QList<QWidget *> &items, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MenuSection)

protected:
    void paintEvent(QPaintEvent *event) override;
};

struct MenuItemOptions {
    QString title;
    std::optional<QString> trailingText;
    std::optional<QColor> color;
    std::optional<int> fontSize;
    std::function<void()> onTap;
    bool enabled = true;
    char32_t trailingIcon = 0; // 0: the arrow that follows the text direction
    char32_t leadingIcon = 0;
    qreal scale = 1;
};

// One entry of a configured menu: leading icon, title, trailing text and icon.
class MenuItemTile final : public QWidget {
    Q_OBJECT
public:
    explicit MenuItemTile(MenuItemOptions options, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(MenuItemTile)

    QColor titleColor() const;
    QColor iconColor() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    MenuItemOptions m_options;
};

} // namespace corvalen::app

/*
 * Paints rounded menu cards and builds the tappable tiles that go in them. A section stacks the
 * widgets it is given and paints only the card behind them, asking for its fill at every paint. A
 * tile builds its labels and icons once, in its constructor, with the brand's colours of that
 * moment. Card and text colours must change together: white titles need the dark fill, black ones
 * the white.
 */
#include "app/shell/menusection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {
constexpr char32_t kForwardArrow = 0xE15F;
}

MenuSection::MenuSection(const QList<QWidget *> &items, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    for (QWidget *item : items)
        layout->addWidget(item);
}

QColor menuCardColor()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::white) : QColor::fromRgba(0xFF1F3044);
}

void MenuSection::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shadow;
    // At a height of 100 the shadow spans 1 to 100 and the card 0 to 99, which leaves a one-pixel
    // strip of shadow below the card.
    shadow.addRoundedRect(QRectF(rect()).adjusted(0, 1, 0, 0), 12, 12);
    p.fillPath(shadow, QColor(0, 0, 0, 30));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -1), 12, 12);
    // The product draws its entries white, so its card takes the product's dark panel fill.
    p.fillPath(card, menuCardColor());
}

MenuItemTile::MenuItemTile(MenuItemOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setEnabled(m_options.enabled);
    setCursor(Qt::PointingHandCursor);
    // A tile named by the texts it shows (its title, and a count or value beside it).
    toolkit::setAccessibleRole(this, QAccessible::Button);
    const int iconSize = int(24 * m_options.scale);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    if (m_options.leadingIcon)
        row->addWidget(new toolkit::IconView(m_options.leadingIcon, iconSize, iconColor(), this));
    auto *title = new QLabel(m_options.title, this);
    QFont f;
    f.setFamilies(appFontFamilies());
    // An explicit size is used unscaled; the default is cut to whole pixels, so a scale of 1.25
    // gives 17.5 and then 17.
    f.setPixelSize(m_options.fontSize.value_or(int(14 * m_options.scale)));
    title->setFont(f);
    toolkit::setLabelTextColor(title, titleColor());
    row->addWidget(title, 1);
    if (m_options.trailingText) {
        auto *trailing = new QLabel(*m_options.trailingText, this);
        toolkit::setLabelTextColor(trailing, iconColor());
        row->addWidget(trailing);
        // The spacer is 8 - 16 = -8, which brings the row's spacing of 16 down to 8 between value
        // and icon.
        row->addSpacing(8 - row->spacing());
    }
    row->addWidget(
        new toolkit::IconView(m_options.trailingIcon ? m_options.trailingIcon : kForwardArrow,
                              iconSize, iconColor(), this));
}

QColor MenuItemTile::titleColor() const
{
    if (m_options.color)
        return *m_options.color;
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

QColor MenuItemTile::iconColor() const
{
    if (m_options.color)
        return *m_options.color;
    return QColor::fromRgba(brandTheme()->isSecondBrand() ? 0x8A000000 : 0x8AFFFFFF);
}

// A press dragged off the tile before the release does nothing. The callback must leave the tile
// alive, as the base handler still runs on it afterwards.
void MenuItemTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (isEnabled() && rect().contains(event->position().toPoint()) && m_options.onTap)
        m_options.onTap();
    QWidget::mouseReleaseEvent(event);
}

} // namespace corvalen::app

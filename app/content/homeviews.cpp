#include "app/content/homeviews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/account/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/gotoroute.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

constexpr char32_t kShareIcon = 0xE593;   // share
constexpr char32_t kSearchIcon = 0xE567;  // search
constexpr char32_t kBookmarkIcon = 0xE0F7; // bookmark_border

// A home cell: a rounded panel with an icon above one line of text.
void paintCell(QWidget *w, char32_t icon, const QString &text, bool pressed)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const bool second = brandTheme()->isSecondBrand();
    QColor fill = second ? QColor(Qt::white) : QColor::fromRgba(0xFF1F3044);
    if (pressed || w->hasFocus())
        fill = fill.lighter(second ? 95 : 125);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QColor fg = second ? QColor(Qt::black) : QColor(Qt::white);
    toolkit::paintMaterialIcon(p, QRectF((w->width() - 20) / 2.0, 5, 20, 20), icon, QColor::fromRgba(brandTheme()->accent()));
    QFont f = w->font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(fg);
    const QRect textBox(4, 26, w->width() - 8, w->height() - 28);
    p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop,
               p.fontMetrics().elidedText(text, Qt::ElideRight, textBox.width()));
}

bool configSwitch(const QString &key)
{
    const auto &config = remoteConfig();
    const auto it = config.constFind(key);
    // Both sections show unless the configuration turns them off.
    return it == config.constEnd() || it->isEmpty() || isSwitchOn(*it);
}

} // namespace

HomeShareButton::HomeShareButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("home_share_button"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this]() { goToRoute(this, QStringLiteral("share")); });
}

QSize HomeShareButton::sizeHint() const
{
    return {120, 48};
}

void HomeShareButton::paintEvent(QPaintEvent *)
{
    paintCell(this, kShareIcon, translate(QStringLiteral("share")), isDown());
}

HomeSearchHeader::HomeSearchHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("home_search_header"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(10);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("home_search_bar"));
    bar->setFixedHeight(40);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#home_search_bar { background: white; border: 1px solid #E0E0E0;"
                                      " border-radius: 8px; }"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(10, 0, 10, 0);
    barRow->setSpacing(6);
    barRow->addWidget(new toolkit::IconView(kSearchIcon, 18, QColor::fromRgba(0xFF8E8E93), bar));
    m_searchField = new QLineEdit(bar);
    m_searchField->setObjectName(QStringLiteral("home_search_field"));
    m_searchField->setFrame(false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: black; font-size: 14px; border: none; }"));
    barRow->addWidget(m_searchField, 1);
    m_searchBar = bar;
    column->addWidget(bar);

    auto *marks = new QWidget(this);
    marks->setObjectName(QStringLiteral("home_bookmarks"));
    auto *row = new QHBoxLayout(marks);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new toolkit::IconView(kBookmarkIcon, 18, QColor::fromRgba(brandTheme()->accent()), marks);
    row->addWidget(icon);
    auto *label = new QLabel(marks);
    label->setObjectName(QStringLiteral("home_bookmarks_title"));
    label->setStyleSheet(QStringLiteral("color: black; font-weight: 700; font-size: 13px;"));
    row->addWidget(label, 1);
    m_bookmarks = marks;
    column->addWidget(marks);

    m_gap = new QWidget(this);
    m_gap->setFixedHeight(10);
    column->addWidget(m_gap);
    rebuild();
}

void HomeSearchHeader::rebuild()
{
    const bool search = configSwitch(QStringLiteral("search_bar_status"));
    const bool marks = configSwitch(QStringLiteral("bookmark_section_status"));
    m_searchField->setPlaceholderText(translate(QStringLiteral("search_hint")));
    m_bookmarks->findChild<QLabel *>(QStringLiteral("home_bookmarks_title"))->setText(translate(QStringLiteral("bookmarks")));
    m_searchBar->setVisible(search);
    m_bookmarks->setVisible(marks);
    m_gap->setVisible(!marks);
}

} // namespace corvalen::app

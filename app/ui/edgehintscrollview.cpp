/*
 * Scrolls one child vertically without visible scroll bars and marks hidden content with an arrow
 * at the top or bottom edge. The hidden vertical bar still holds the position and range, and its
 * valueChanged signal drives onScrolled, which shows or hides the arrows. Resizing only moves
 * them.
 */
#include "app/ui/edgehintscrollview.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include "app/foundation/brandtheme.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {
constexpr char32_t kUpHint = 0xF0532;
constexpr char32_t kDownHint = 0xF052F;
constexpr int kHintSize = 24;
} // namespace

EdgeHintScrollView::EdgeHintScrollView(QWidget *child, QMargins padding, QWidget *parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
{
    // The controls inside take the focus; the arrow and page keys they leave scroll it.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog paints its own box; the scroll area lets it show through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    viewport()->setPalette(pal);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    m_content->setAutoFillBackground(false);
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    // The layout is installed before this call, as QScrollArea requires, and the area owns the
    // content widget afterwards.
    setWidget(m_content);
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    // The arrows are children of the scroll area and not of the content, so they stay at the edges
    // while the content moves.
    m_up = new toolkit::IconView(kUpHint, kHintSize, accent, this);
    m_down = new toolkit::IconView(kDownHint, kHintSize, accent, this);
    for (auto *hint : {m_up, m_down}) {
        hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        hint->hide();
    }
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &EdgeHintScrollView::onScrolled);
}

bool EdgeHintScrollView::upHintShown() const
{
    // isHidden reports the arrow's own state, so the answer also holds while the dialog is not on
    // screen.
    return !m_up->isHidden();
}

bool EdgeHintScrollView::downHintShown() const
{
    return !m_down->isHidden();
}

void EdgeHintScrollView::onScrolled()
{
    const QScrollBar *bar = verticalScrollBar();
    const bool top = bar->value() <= bar->minimum();
    const bool end = bar->value() >= bar->maximum();
    // With a range of 0 to 300, value 0 is the top, 300 the end and 120 neither, which shows both
    // arrows. Moving on from 120 to 130 changes no flag and stops here.
    if (top == m_atTop && end == m_atEnd)
        return;
    m_atTop = top;
    m_atEnd = end;
    m_up->setVisible(!m_atTop);
    m_down->setVisible(!m_atEnd);
    placeHints();
}

void EdgeHintScrollView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    placeHints();
}

void EdgeHintScrollView::placeHints()
{
    m_up->move((width() - kHintSize) / 2, 0);
    m_down->move((width() - kHintSize) / 2, height() - kHintSize);
    // The viewport is a sibling of the arrows and would cover them if it were higher in the
    // stacking order.
    m_up->raise();
    m_down->raise();
}

} // namespace corvalen::app

#include "toolkit/ui/focusring.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>

namespace corvalen::toolkit {

namespace {

// Where QFocusFrame places the ring: above its widget, both bands outside it.
class RingStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return 2 * FocusRing::kBand;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        if (hint == SH_FocusFrame_Mask)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

FocusRing::FocusRing(QWidget *parent)
    : QFocusFrame(parent)
{
    auto *style = new RingStyle;
    style->setParent(this);
    setStyle(style);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("focus_ring"));
}

FocusRing::~FocusRing() = default;

void FocusRing::setColors(QColor outer, QColor inner)
{
    m_outer = outer;
    m_inner = inner;
    update();
}

void FocusRing::setPart(const QRect &part)
{
    if (part == m_part)
        return;
    m_part = part;
    update();
}

bool FocusRing::event(QEvent *event)
{
    const bool handled = QFocusFrame::event(event);
    // QFocusFrame hides a ring whose widget lies out of sight when it is given it, and only
    // moves it after: a control Tab scrolls into view gets its ring back here.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && isHidden() &&
        widget() && widget()->isVisible() && parentWidget() &&
        parentWidget()->rect().intersects(geometry()))
        show();
    return handled;
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QWidget *target = widget();
    if (!target || !parentWidget())
        return;
    // The ring goes round the part of the widget its parents leave in sight; where they cut
    // it, the bands move inside.
    const QRect part = m_part.isEmpty() ? target->rect() : (m_part & target->rect());
    QRect shown(target->mapTo(parentWidget(), part.topLeft()), part.size());
    for (QWidget *p = target->parentWidget(); p && p != parentWidget(); p = p->parentWidget())
        shown &= QRect(p->mapTo(parentWidget(), QPoint(0, 0)), p->size());
    shown.translate(-pos());
    if (shown.isEmpty())
        return;
    // Within what the ring's own parent leaves of it, too: a control as wide as its scroll
    // area has the bands inside its edge.
    const QRect room = rect() & QRect(-pos(), parentWidget()->size());
    QRect ring = shown.adjusted(-2 * kBand, -2 * kBand, 2 * kBand, 2 * kBand) & room;
    if (ring.width() < 4 * kBand || ring.height() < 4 * kBand)
        ring = shown;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath outer;
    outer.addRect(ring);
    QPainterPath middle;
    middle.addRect(ring.adjusted(kBand, kBand, -kBand, -kBand));
    QPainterPath inside;
    inside.addRect(ring.adjusted(2 * kBand, 2 * kBand, -2 * kBand, -2 * kBand));
    p.fillPath(outer.subtracted(middle), m_outer);
    p.fillPath(middle.subtracted(inside), m_inner);
}

} // namespace corvalen::toolkit

// The snack-bar strip of a navigator, declared with the navigator that places it.
#include <QPainter>
#include <QTimer>

#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::toolkit {

// Starts hidden and stays one reusable strip: each new text replaces the last, and the single-shot
// timer ends it.
SnackBarHost::SnackBarHost(Navigator *navigator)
    : QWidget(navigator)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBarHost::hideMessage);
    // Clicks on the strip go through to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void SnackBarHost::showMessage(const QString &text, std::chrono::milliseconds duration,
                               const QColor &background)
{
    m_text = text;
    m_background = background.isValid() ? background : QColor::fromRgba(0xFF323232);
    // Set before place(), which does nothing while the strip is inactive.
    m_active = true;
    m_notice = false;
    m_route = nullptr;
    place();
    show();
    raise();
    update();
    // Starting a running timer restarts it, so a text that replaces another gets its full
    // duration.
    m_timer->start(duration);
}

// Like showMessage(), but tied to a page route, which may be null, and without raise(): the
// stacking is left to the navigator.
void SnackBarHost::showNotice(const QString &text, std::chrono::milliseconds duration,
                              const QColor &background, Route *page)
{
    m_text = text;
    m_background = background.isValid() ? background : QColor::fromRgba(0xFF323232);
    m_active = true;
    m_notice = true;
    m_route = page;
    place();
    show();
    update();
    m_timer->start(duration);
    // Comes last, so that the navigator restacks with the notice flag, the route and the geometry
    // already set.
    if (auto *nav = qobject_cast<Navigator *>(parentWidget()))
        nav->restack();
}

void SnackBarHost::hideMessage()
{
    // A direct call must also cancel the pending timeout, or it would fire later for nothing.
    m_timer->stop();
    m_active = false;
    hide();
}

namespace {

// The one property name that keepClearOfSnackBars() sets and snackBarFloor() looks for.
const char *const kClearOfSnackBars = "corvalenClearOfSnackBars";

// The lowest edge a snack bar may reach in `nav`: above the marked bars that stand on its
// foot, one on another (a page's bar over the navigation bar).
int snackBarFloor(QWidget *nav)
{
    QList<QRect> bars;
    for (QWidget *w : nav->findChildren<QWidget *>())
        if (w->property(kClearOfSnackBars).toBool() && w->isVisibleTo(nav))
            bars.append(QRect(w->mapTo(nav, QPoint(0, 0)), w->size()));
    int floor = nav->height();
    // The bars come in no useful order, so passes repeat until none lifts the floor. With a height
    // of 800, a page bar at 696 to 744 listed before a navigation bar at 744 to 800 is skipped at
    // first; the second bar lifts the floor to 744, and the next pass lifts it to 696. The floor
    // only ever falls in value, so the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect &bar : std::as_const(bars))
            if (bar.top() > 0 && bar.top() < floor && bar.bottom() + 1 >= floor) {
                floor = bar.top();
                moved = true;
            }
    }
    return floor;
}

} // namespace

// Only sets the mark; a strip already on screen moves at its next place().
void keepClearOfSnackBars(QWidget *bar)
{
    bar->setProperty(kClearOfSnackBars, true);
}

void SnackBarHost::place()
{
    if (!parentWidget() || !m_active)
        return;
    const QRect area = parentWidget()->rect();
    const int margin = 8;
    // Text height plus 28, but at least 48: one line of 17 pixels gives 48, two give 62.
    const int height =
        std::max(48, fontMetrics()
                             .boundingRect(QRect(0, 0, area.width() - 4 * margin, 1000),
                                           Qt::TextWordWrap, m_text)
                             .height() +
                         28);
    // With the floor at 696 and a height of 48, the top lands at 696 - 48 - 8 = 640.
    setGeometry(margin, snackBarFloor(parentWidget()) - height - margin, area.width() - 2 * margin,
                height);
}

void SnackBarHost::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(rect(), 4, 4);
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
               m_text);
}

void showNotice(const QWidget *context, const QString &text, std::chrono::milliseconds duration,
                const QColor &background)
{
    Navigator *nav = Navigator::of(context);
    if (!nav)
        return;
    Route *route = nullptr;
    // Climbs from the context itself to the nearest page whose route belongs to this very
    // navigator; a page of another navigator nested inside is passed over. With none found the
    // route stays null.
    for (const QWidget *w = context; w && !route; w = w->parentWidget())
        if (const auto *page = qobject_cast<const Page *>(w);
            page && page->route() && page->route()->navigator() == nav)
            route = page->route();
    nav->snackBars()->showNotice(text, duration, background, route);
}

// Without a navigator around the context the message is dropped.
void showSnackBar(const QWidget *context, const QString &text, std::chrono::milliseconds duration,
                  const QColor &background)
{
    if (Navigator *nav = Navigator::of(context, true))
        nav->snackBars()->showMessage(text, duration, background);
}

} // namespace corvalen::toolkit

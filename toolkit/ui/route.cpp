#include "toolkit/ui/route.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::toolkit {

namespace detail {

// The barrier of a popup route: dims what lies below and closes the route on a tap
// outside the content, when the route allows it.
class ModalBarrier final : public QWidget {
public:
    ModalBarrier(Route *route, QWidget *parent)
        : QWidget(parent)
        , m_route(route)
    {
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor c = m_route ? m_route->options().barrierColor : QColor(Qt::transparent);
        if (c.alpha() == 0)
            return;
        QPainter p(this);
        p.fillRect(rect(), c);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (!m_route || !m_route->options().barrierDismissible || !m_route->isCurrent())
            return;
        Page *page = m_route->page();
        if (page && page->geometry().contains(event->position().toPoint()))
            return;
        m_route->navigator()->removeRoute(m_route, QVariant());
    }

private:
    QPointer<Route> m_route;
};

} // namespace detail

Route::Route(Page *page, RouteOptions options, Navigator *navigator)
    : QObject(navigator)
    , m_options(std::move(options))
    , m_page(page)
    , m_navigator(navigator)
{
    // A navigator being taken down may be inside a widget under destruction, where no
    // widget may join the tree: the route is made closed (see Navigator::takeDown), its
    // page left where it is.
    if (navigator->isClosing()) {
        m_active = false;
        return;
    }
    if (m_options.kind == RouteKind::Page || m_options.kind == RouteKind::Overlay) {
        if (m_options.kind == RouteKind::Overlay)
            m_options.barrierColor = Qt::transparent;
        page->setParent(navigator);
        m_container = page;
    } else {
        auto *barrier = new detail::ModalBarrier(this, navigator);
        page->setParent(barrier);
        // A screen reader announces the dialog by its title, the first text it shows.
        setAccessibleRole(page, QAccessible::Dialog);
        m_container = barrier;
    }
}

Route::~Route()
{
    finish(QVariant());
}

Page *Route::page() const
{
    return m_page.data();
}

QWidget *Route::container() const
{
    return m_container.data();
}

bool Route::isCurrent() const
{
    return m_active && m_navigator && m_navigator->currentRoute() == this;
}

void Route::finish(const QVariant &value)
{
    if (!m_result.isCompleted())
        m_result.complete(value);
}

void Route::layoutIn(const QRect &area)
{
    if (!m_container || !m_page)
        return;
    m_container->setGeometry(area);
    if (m_container == m_page)
        return;
    const QRect inner(0, 0, area.width(), area.height());
    if (m_options.kind == RouteKind::BottomSheet) {
        const int wanted = m_page->hasHeightForWidth() ? m_page->heightForWidth(inner.width())
                                                       : m_page->sizeHint().height();
        const int height = std::clamp(wanted, 0, inner.height() * 9 / 16);
        m_page->setGeometry(0, inner.height() - height, inner.width(), height);
        return;
    }
    int width = inner.width() - 2 * kDialogHorizontalInset;
    if (m_options.maxWidth > 0)
        width = std::min(width, m_options.maxWidth);
    width = std::max(width, 0);
    const int maxHeight = std::max(inner.height() - 2 * kDialogVerticalInset, 0);
    int height =
        m_page->hasHeightForWidth() ? m_page->heightForWidth(width) : m_page->sizeHint().height();
    height = std::clamp(height, std::min(m_page->minimumHeight(), maxHeight), maxHeight);
    m_page->setGeometry((inner.width() - width) / 2, (inner.height() - height) / 2, width, height);
}

} // namespace corvalen::toolkit

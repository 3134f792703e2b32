#include "toolkit/ui/accessiblescrollarea.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace corvalen::toolkit::detail {

namespace {

// A scroll area as Qt's own interface shows it (the viewport, then each visible scroll bar's
// container and the corner widget), but one that answers an index past its children with
// none: a reader asks by the count it read before a scroll bar hid, and Qt's reads past
// the end of its list there.
class ScrollAreaInterface final : public QAccessibleWidget {
public:
    explicit ScrollAreaInterface(QAbstractScrollArea *area)
        : QAccessibleWidget(area, QAccessible::Client)
    {}

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList list = children();
        if (index < 0 || index >= list.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(children().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QWidget *w : children()) {
            if (w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(w);
        }
        return nullptr;
    }

private:
    QWidgetList children() const
    {
        QWidgetList list;
        auto *area = qobject_cast<QAbstractScrollArea *>(widget());
        if (!area)
            return list;
        if (QWidget *viewport = area->viewport())
            list.append(viewport);
        for (QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            if (bar && bar->isVisible() && bar->parentWidget())
                list.append(bar->parentWidget());
        }
        if (QWidget *corner = area->cornerWidget(); corner && corner->isVisible())
            list.append(corner);
        return list;
    }
};

} // namespace

QAccessibleInterface *newScrollAreaInterface(QWidget *area)
{
    return new ScrollAreaInterface(static_cast<QAbstractScrollArea *>(area));
}

} // namespace corvalen::toolkit::detail

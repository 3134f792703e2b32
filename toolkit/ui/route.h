#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "toolkit/async/completer.h"
#include "toolkit/ui/overlayorder.h"

namespace corvalen::toolkit {

class Navigator;
class Page;

enum class RouteKind {
    Page,        // fills the navigator and hides the routes below it
    Dialog,      // centred over a barrier; the routes below stay drawn
    BottomSheet, // anchored to the bottom edge over a barrier
    Overlay,     // fills the navigator, draws no barrier of its own
};

struct RouteOptions {
    QString name;
    QVariant arguments;
    RouteKind kind = RouteKind::Page;
    // A tap on the barrier closes the route with no value.
    bool barrierDismissible = true;
    QColor barrierColor = QColor::fromRgba(0x8A000000);
    // Widest a dialog may be (0: as wide as the insets allow).
    int maxWidth = 0;
    // The router's location of a page route (empty for routes it did not build).
    QString location;
    // What a dialog or sheet is to the user (see overlayTurn); pages ignore it.
    OverlayKind overlayKind = OverlayKind::Dialog;
};

// The space a dialog keeps from the navigator's edges.
inline constexpr int kDialogHorizontalInset = 40;
inline constexpr int kDialogVerticalInset = 24;

// One entry of a navigator's stack: the page it shows, how it is drawn and the value it
// closes with. Owned by its navigator; deleted (later) when it leaves the stack. The
// result completes once, with an invalid QVariant for "no value".
class Route final : public QObject {
    Q_OBJECT
public:
    Route(Page *page, RouteOptions options, Navigator *navigator);
    ~Route() override;
    Q_DISABLE_COPY_MOVE(Route)

    const QString &name() const { return m_options.name; }
    const QVariant &arguments() const { return m_options.arguments; }
    RouteKind kind() const { return m_options.kind; }
    bool isPopup() const
    {
        return m_options.kind == RouteKind::Dialog || m_options.kind == RouteKind::BottomSheet;
    }
    bool isOpaque() const { return m_options.kind == RouteKind::Page; }
    const RouteOptions &options() const { return m_options; }
    const QString &location() const { return m_options.location; }
    OverlayKind overlayKind() const { return m_options.overlayKind; }

    Page *page() const;
    Navigator *navigator() const { return m_navigator; }
    // The widget the navigator lays out: the page itself, or the barrier holding it.
    QWidget *container() const;

    // On top of its navigator.
    bool isCurrent() const;
    // Still in its navigator's stack.
    bool isActive() const { return m_active; }

    Completer<QVariant> result() const { return m_result; }
    // The result to await. Holds the state only, not the promise: when the route goes
    // uncompleted, its waiters fail with BrokenPromise instead of keeping it alive (a
    // frame holding a copy of result() would own its own wake-up and never be freed).
    QCoro::Task<QVariant> waitForResult() const { return m_result.future(); }
    bool isCompleted() const { return m_result.isCompleted(); }

    void layoutIn(const QRect &area);

private:
    friend class Navigator;
    void finish(const QVariant &value);

    RouteOptions m_options;
    // When it came, among the navigator's routes and overlay entries: the stacking order.
    quint64 m_arrival = 0;
    QPointer<Page> m_page;
    Navigator *m_navigator;
    QPointer<QWidget> m_container;
    Completer<QVariant> m_result;
    bool m_active = true;
};

} // namespace corvalen::toolkit

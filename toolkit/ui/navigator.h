#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "toolkit/async/completer.h"
#include "toolkit/ui/overlayorder.h"
#include "toolkit/ui/route.h"

class QTimer;

namespace corvalen::toolkit {

class NavigatorObserver;
class OverlayEntry;
class Page;
class SnackBarHost;

// The longest an overlay waits for its turn (Navigator::waitForOverlayTurn).
inline constexpr std::chrono::milliseconds kOverlayTurnLimit{120'000};

// A stack of routes drawn inside one widget: pages fill it, dialogs and sheets lie over a
// barrier above the routes below, overlays cover it. Nothing opens a window of its own
// and nothing runs a nested event loop: a pushed route is awaited as a task.
//
// - push() takes the page (the navigator owns it from then on) and completes with the
//   value the route closes with (an invalid QVariant for "no value"); a route removed
//   without a value, or still open when the navigator goes away, completes with none.
// - pop() closes the top route unless it is the last one; maybePop() also asks the page
//   (Page::allowPop) first; popUntil() closes routes above the topmost route of a name.
// - removeRoute() takes a route out wherever it stands in the stack.
// - Observers hear of every move after it is done.
// - The keyboard: a route or overlay that arrives takes the focus on its first control
//   (firstFocusTarget) once its move is done, unless it put the focus on a control of its
//   own, a dialog, sheet or overlay lies over it, or it is a notice, ad or tour and a text
//   field has the focus (the typing goes on). The
//   layer it covers keeps what had the focus in it and gets it back when it is on top
//   again. Tab and Shift+Tab go round inside the modal layer, and pass by what lies wholly
//   under an entry that lets the pointer through around it (a floating popup); Escape
//   closes the top dialog or sheet, and goes to the top overlay entry (which closes itself
//   on it).
// - Its tree is taken down (takeDown) before any of it is destroyed, so that no task of a
//   page resumes on a navigator, route or page that is half gone: see takeDown().
// Main thread only.
class Navigator final : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;
    Q_DISABLE_COPY_MOVE(Navigator)

    QCoro::Task<QVariant> push(Page *page, RouteOptions options = {});
    // The same without a task: the caller may await route->waitForResult().
    Route *pushRoute(Page *page, RouteOptions options = {});

    bool pop(const QVariant &result = {});
    bool maybePop(const QVariant &result = {});
    // Closes every route above the topmost route named `name`; the number closed.
    int popUntil(const QString &name);
    int popUntil(const std::function<bool(Route *)> &keep);
    // Puts a new route in the place of the top one, which completes with `oldResult`.
    QCoro::Task<QVariant> pushReplacement(Page *page, RouteOptions options = {},
                                          const QVariant &oldResult = {});
    Route *replaceTop(Page *page, RouteOptions options = {}, const QVariant &oldResult = {});
    // Replaces the whole stack, keeping the first `keep` routes.
    void resetStack(int keep, std::vector<std::pair<Page *, RouteOptions>> routes);
    bool removeRoute(Route *route, const QVariant &result = {});

    bool canPop() const { return m_routes.size() > 1; }
    Route *currentRoute() const { return m_routes.isEmpty() ? nullptr : m_routes.last().data(); }
    // The topmost route that fills the navigator.
    Route *currentPageRoute() const;
    int depth() const { return int(m_routes.size()); }
    QList<Route *> routes() const;

    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

    // Overlay entries: widgets drawn above the routes that are not routes, so the top
    // route, the back stack and the observers stay as they are. The navigator takes
    // `widget`, lays it over its whole area and keeps it above every page, also pages
    // pushed later; a dialog or sheet pushed after it lies above it (see overlayTurn);
    // later entries lie above earlier ones. Keys that an entry's widgets leave unhandled
    // stop there: Escape or Back in an entry never closes a route below it.
    // removeOverlay() hides the widget, tells the entry's listeners and deletes both on a
    // later turn; false when the entry is not (or no longer) in this navigator.
    OverlayEntry *insertOverlay(QWidget *widget, OverlayKind kind);
    bool removeOverlay(OverlayEntry *entry);
    QList<OverlayEntry *> overlays() const;

    // The kinds of what is open here and in the navigators inside this one: the dialogs
    // and sheets by their options, the overlay entries by theirs.
    QList<OverlayKind> openOverlayKinds() const;
    // Waits for the turn of an overlay of `kind` by overlayTurn() against what is open,
    // and completes true when it may be shown: the caller then shows it at once, before
    // it awaits anything else. Completes false when the order drops it, when `stillDue`
    // (asked whenever its turn is weighed) says its moment has passed, after the turn
    // limit (kOverlayTurnLimit), at the process's end, or when the navigator goes.
    // Waiting requests are answered in the order they came, one per event-loop turn and
    // never inside this call, so that a navigation under way has settled first.
    QCoro::Task<bool> waitForOverlayTurn(OverlayKind kind, std::function<bool()> stillDue = {});
    // Requests waiting for their turn.
    int waitingOverlays() const;
    void setOverlayTurnLimit(std::chrono::milliseconds limit) { m_turnLimit = limit; }

    // Shows short messages at the bottom edge, above every route.
    SnackBarHost *snackBars();

    // Asks every page in the stack for a refresh (a language or theme change).
    void refreshAll();

    // The nearest navigator that holds `context` (the outermost one with `root`).
    static Navigator *of(const QWidget *context, bool root = false);

    // The topmost dialog, sheet or overlay of this navigator, or of a navigator inside its
    // current page: where the keyboard stays. nullptr while the pages have it.
    QWidget *modalLayer() const;
    // Where the keyboard belongs: the modal layer, else the current page of the innermost
    // navigator shown.
    QWidget *keyboardLayer() const;
    // Ends everything the tree of this navigator holds, while every navigator, route and
    // page of it is still whole: the navigators inside its routes first (innermost first),
    // then its own routes from the top, each page detached (Page::removed,
    // removedFromTree); its overlay entries are told (OverlayEntry::removed), waiting
    // overlay turns complete false and the routes still open complete with no value, all
    // before this call returns. A task of a page that awaited any of these therefore
    // resumes here, with its page removed, not while the tree is being destroyed. The
    // navigator then stays closing and shows nothing new: a route pushed (push,
    // pushRoute, replaceTop, resetStack) is closed as it comes, in no navigator, its page
    // deleted later; insertOverlay gives an entry that was never inserted. Their waiters,
    // and those of waitForOverlayTurn, hear "no value" or false on a later turn, once the
    // tree is gone, so that a task asking again whenever it hears "no value" ends when its
    // page is gone instead of going round inside the take-down. The destructor calls it;
    // so does a navigator for the navigators inside a route it closed, once the move is
    // done. An owner whose state the pages read calls it (or deletes the navigator) before
    // that state goes. Harmless when called again.
    void takeDown();
    bool isClosing() const { return m_closing; }

Q_SIGNALS:
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class SnackBarHost;
    Route *insertRoute(Page *page, RouteOptions options);
    Route *closedRoute(Page *page, RouteOptions options);
    void finishRoute(Route *route, const QVariant &result);
    void arrange();
    void restack();
    void overlaysMoved();
    void scheduleOverlayTurns(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void weighOverlayTurns();
    void flushBatch();
    template <typename F> void notify(F &&f);
    // The keyboard focus as layers come and go (navigatorfocus.cpp).
    QWidget *topLayer() const;
    bool isModal(const QWidget *layer) const;
    // Where overlay entries that let the pointer through around them (a mask) lie.
    QRegion floatingCover() const;
    void keepFocusOfLayers();
    void focusArrived(QWidget *layer, OverlayKind kind);
    void focusReturned();

    QList<QPointer<Route>> m_routes;
    int m_batchDepth = 0;
    bool m_dirty = false;
    std::vector<std::pair<Completer<QVariant>, QVariant>> m_results;
    QList<NavigatorObserver *> m_observers;
    SnackBarHost *m_snackBars = nullptr;
    QList<QPointer<OverlayEntry>> m_overlays;
    quint64 m_arrivals = 0;
    struct OverlayRequest {
        OverlayKind kind;
        std::function<bool()> stillDue;
        Completer<bool> turn;
        QDeadlineTimer deadline;
    };
    std::vector<OverlayRequest> m_requests;
    QTimer *m_turnTimer = nullptr;
    std::chrono::milliseconds m_turnLimit = kOverlayTurnLimit;
    // What had the focus in each layer when another came over it.
    QHash<const QWidget *, QPointer<QWidget>> m_keptFocus;
    // The layer that came in the move under way, and whether one left.
    QPointer<QWidget> m_arrived;
    OverlayKind m_arrivedKind = OverlayKind::Dialog;
    bool m_left = false;
    bool m_closing = false;
    // The containers of routes closed in the current move: the navigators inside them are
    // taken down once the move is done.
    QList<QPointer<QWidget>> m_closedContainers;
};

// Takes down (Navigator::takeDown) the outermost navigators inside `widget`, not counting
// `widget` itself; each takes down the ones inside it.
void takeDownNavigatorsIn(QWidget *widget);

// One widget above every route of a navigator (see Navigator::insertOverlay). Owned by
// the navigator; its widget goes with it. Main thread only.
class OverlayEntry final : public QObject {
    Q_OBJECT
public:
    Q_DISABLE_COPY_MOVE(OverlayEntry)

    QWidget *widget() const { return m_widget; }
    Navigator *navigator() const { return m_navigator; }
    OverlayKind kind() const { return m_kind; }
    // In its navigator and not yet removed.
    bool isInserted() const { return m_inserted; }
    // The same as navigator()->removeOverlay(this); harmless when already removed.
    void remove();

Q_SIGNALS:
    // Once, when the entry leaves its navigator (removed, or the navigator goes).
    void removed();

private:
    friend class Navigator;
    OverlayEntry(QWidget *widget, Navigator *navigator, OverlayKind kind, quint64 arrival);

    QPointer<QWidget> m_widget;
    QPointer<Navigator> m_navigator;
    OverlayKind m_kind;
    quint64 m_arrival;
    bool m_inserted = true;
};

// A handle on one navigator that code outside the pages uses (dialogs, popups, links):
// the navigator attaches itself, and currentContext() is the widget to look up from.
class NavigatorKey final {
public:
    NavigatorKey() = default;
    Q_DISABLE_COPY_MOVE(NavigatorKey)

    Navigator *navigator() const { return m_navigator; }
    // The current route's page, else the navigator; nullptr before one is attached.
    QWidget *currentContext() const;
    void attach(Navigator *navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

// The default time a snack bar stays.
inline constexpr std::chrono::milliseconds kSnackBarDuration{4000};

// The strip of short messages at a navigator's bottom edge: one at a time, the newest
// replacing the one shown; it hides itself after its duration. A message answers what the
// user just did and lies above every route; a notice (showNotice) lies on its page's
// level: above that page, below the dialogs, sheets and overlays over it, and out of
// sight while another page covers it.
class SnackBarHost final : public QWidget {
    Q_OBJECT
public:
    explicit SnackBarHost(Navigator *navigator);
    Q_DISABLE_COPY_MOVE(SnackBarHost)

    // An invalid `background` is the usual dark grey.
    void showMessage(const QString &text, std::chrono::milliseconds duration = kSnackBarDuration,
                     const QColor &background = {});
    // The same on the level of `page`'s route in this navigator (none: the top page's).
    void showNotice(const QString &text, std::chrono::milliseconds duration,
                    const QColor &background, Route *page = nullptr);
    void hideMessage();
    // The text while a message or notice is up (also a notice out of sight).
    QString currentText() const { return m_active ? m_text : QString(); }
    QColor currentBackground() const { return m_background; }
    bool isNotice() const { return m_notice; }
    // The route a notice belongs to; nullptr for a message.
    Route *noticeRoute() const { return m_route; }
    void place();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class Navigator;
    QString m_text;
    QColor m_background;
    QTimer *m_timer;
    bool m_active = false;
    bool m_notice = false;
    QPointer<Route> m_route;
};

// Marks `bar`, a bar at the foot of a navigator's area (the navigation bar, a page's bar of
// controls), as one that snack bars of that navigator sit above rather than cover.
void keepClearOfSnackBars(QWidget *bar);

// A notice the app shows of its own accord, on the snack-bar strip of the navigator
// nearest to `context`, on the level of the page that holds `context` (see SnackBarHost).
void showNotice(const QWidget *context, const QString &text, std::chrono::milliseconds duration,
                const QColor &background = {});

// Shows a message on the snack-bar strip of the navigator that holds `context`.
void showSnackBar(const QWidget *context, const QString &text,
                  std::chrono::milliseconds duration = kSnackBarDuration,
                  const QColor &background = {});

} // namespace corvalen::toolkit

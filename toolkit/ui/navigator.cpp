/*
 * Runs a stack of page and popup routes together with a separate list of overlay entries, all
 * child widgets of one navigator. Route operations go through insertRoute() and finishRoute()
 * inside a batch; when the outermost batch ends, flushBatch() moves the focus, emits
 * stackChanged() and completes the results of closed routes. arrange() decides which routes show,
 * and restack() orders routes, entries and the snack bar by their arrival numbers. Requests to
 * open an overlay wait in a queue that a timer weighs against what is open. Completing a result
 * may run code that destroys the navigator, so state is moved out of the members first.
 */
#include "toolkit/ui/navigator.h"

#include <algorithm>
#include <limits>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

#include "toolkit/async/pendingwork.h"
#include "toolkit/ui/keyboardfocus.h"
#include "toolkit/ui/navigatorobserver.h"
#include "toolkit/ui/page.h"

namespace corvalen::toolkit {

namespace {

// Groups the steps of one navigator operation: the stack signal and the route results go
// out once, after the stack is in its final state, so that nobody sees a half-done move.
class Batch {
public:
    explicit Batch(int &depth, std::function<void()> flush)
        : m_depth(depth)
        , m_flush(std::move(flush))
    {
        ++m_depth;
    }
    // The depth drops before the flush for two reasons: an operation started from within the flush
    // opens a batch of its own and flushes itself, and the flush may destroy the navigator that
    // owns the counter. The callable lives in the batch, on the stack, so it outlasts that.
    ~Batch()
    {
        if (--m_depth == 0)
            m_flush();
    }
    // A copy would lower the depth a second time and flush too early.
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    int &m_depth;
    std::function<void()> m_flush;
};

// Completes `completer` with `value` on a later turn of the event loop.
template <typename T> void answerLater(Completer<T> completer, T value)
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // Queued on the application object and not on a navigator, so the answer still arrives
        // when the navigator is gone.
        QMetaObject::invokeMethod(
            app, [completer, value]() mutable { completer.complete(value); }, Qt::QueuedConnection);
    } else {
        // Without an application object there is no event loop to wait for, so the answer comes at
        // once.
        completer.complete(std::move(value));
    }
}

} // namespace

// Opens a batch that lasts to the end of the enclosing block. In a function body the flush
// therefore runs after the return value has been worked out.
#define CORVALEN_NAV_BATCH() Batch batch_(m_batchDepth, [this]() { flushBatch(); })

Navigator::Navigator(QWidget *parent)
    : QWidget(parent)
    , m_turnTimer(new QTimer(this))
{
    m_turnTimer->setSingleShot(true);
    connect(m_turnTimer, &QTimer::timeout, this, &Navigator::weighOverlayTurns);
}

Navigator::~Navigator()
{
    // Has to happen while the members and child widgets still exist, which is no longer so in the
    // base class destructor.
    takeDown();
}

void Navigator::takeDown()
{
    if (m_closing)
        return;
    // Makes a second call return at once, such as the destructor's after takeDownNavigatorsIn(),
    // and turns later pushes and overlay requests into refusals.
    m_closing = true;
    m_turnTimer->stop();
    // Taken out first: what the wake-ups below run finds nothing here to act on.
    const auto routes = std::exchange(m_routes, {});
    const auto overlays = std::exchange(m_overlays, {});
    auto requests = std::exchange(m_requests, {});
    auto decided = std::exchange(m_results, {});
    const auto closed = std::exchange(m_closedContainers, {});
    // From here on only what was taken out is used: a wake-up may delete this navigator.
    // The pages go first, so that whatever wakes a task after finds its page removed.
    for (const auto &container : closed)
        if (container)
            takeDownNavigatorsIn(container);
    std::vector<std::pair<Completer<QVariant>, QVariant>> results;
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        const QPointer<Route> route = *it;
        if (!route)
            continue;
        route->m_active = false;
        // Innermost first: the pages inside this route's page still have it around them.
        if (QWidget *container = route->container())
            takeDownNavigatorsIn(container);
        // Taking down the inner navigators can wake waiting code that deletes this route, so the
        // pointer is tested again here and below.
        if (route && route->page())
            route->page()->detach();
        if (route && !route->m_result.isCompleted())
            results.emplace_back(route->m_result, QVariant());
    }
    for (const auto &entry : overlays) {
        if (entry && entry->m_inserted) {
            entry->m_inserted = false;
            Q_EMIT entry->removed();
        }
    }
    for (auto &r : requests)
        r.turn.complete(false);
    // Results that finishRoute() had queued but no flush had delivered keep their real values;
    // routes that were still open answer with an empty QVariant.
    for (auto &d : decided)
        results.push_back(std::move(d));
    for (auto &[completer, value] : results)
        completer.complete(value);
}

void takeDownNavigatorsIn(QWidget *widget)
{
    // A navigator nested in another one is left out, because the outer one's takeDown() descends
    // into its own route containers. QPointers are held since taking one down may delete the next.
    QList<QPointer<Navigator>> outermost;
    for (Navigator *nav : widget->findChildren<Navigator *>()) {
        bool nested = false;
        for (QWidget *w = nav->parentWidget(); w && w != widget && !nested; w = w->parentWidget())
            nested = qobject_cast<Navigator *>(w) != nullptr;
        if (!nested)
            outermost.append(nav);
    }
    for (const auto &nav : outermost)
        if (nav)
            nav->takeDown();
}

void Navigator::flushBatch()
{
    // The focus moves once the stack is in its final state.
    const QPointer<QWidget> arrived = std::exchange(m_arrived, nullptr);
    const bool left = std::exchange(m_left, false);
    // An arrival wins over a departure: a replacement sets both, and the focus belongs to the new
    // route. If the arrived container is hidden or gone by now, the focus returns as after a plain
    // close.
    if (arrived && !arrived->isHidden())
        focusArrived(arrived, m_arrivedKind);
    else if (left)
        focusReturned();
    const bool dirty = std::exchange(m_dirty, false);
    // Slots of stackChanged() and the awaiters may start further operations. With the lists
    // already emptied, those queue and flush their own results, and none is delivered twice.
    auto results = std::move(m_results);
    m_results.clear();
    const auto closed = std::exchange(m_closedContainers, {});
    if (dirty) {
        overlaysMoved();
        Q_EMIT stackChanged();
    }
    // The navigators inside the closed routes go before those routes' results are told,
    // while the closed pages are still whole (they are deleted later).
    for (const auto &container : closed)
        if (container)
            takeDownNavigatorsIn(container);
    // Awaiters may destroy this navigator; nothing of it is used after this point.
    for (auto &[completer, value] : results)
        completer.complete(value);
}

// Walks a copy of the list and checks the live one before each call, so an observer may remove
// itself or another one on the way. One added meanwhile first hears of the next event.
template <typename F> void Navigator::notify(F &&f)
{
    const auto observers = m_observers;
    for (auto *o : observers)
        if (m_observers.contains(o))
            f(o);
}

// A QCoro task starts running when it is called, so the route is on the stack by the time push()
// returns; what is awaited is its closing. Nothing of the navigator is used after the co_await, as
// it may be gone by then.
QCoro::Task<QVariant> Navigator::push(Page *page, RouteOptions options)
{
    QPointer<Navigator> self(this);
    QCoro::Task<QVariant> done = pushRoute(page, std::move(options))->waitForResult();
    QVariant value = co_await done;
    co_return value;
}

Route *Navigator::pushRoute(Page *page, RouteOptions options)
{
    if (m_closing)
        return closedRoute(page, std::move(options));
    CORVALEN_NAV_BATCH();
    Route *previous = currentRoute();
    Route *route = insertRoute(page, std::move(options));
    notify([&](NavigatorObserver *o) { o->didPush(route, previous); });
    return route;
}

// Puts the page on top and notes where the focus should go, but moves no focus and emits no
// stackChanged(): both wait for the flush, so the caller must hold a batch. If one batch inserts
// several routes, m_arrived names the last.
Route *Navigator::insertRoute(Page *page, RouteOptions options)
{
    keepFocusOfLayers();
    auto *route = new Route(page, std::move(options), this);
    // Routes and overlay entries draw numbers from the same counter, which is what lets restack()
    // compare a dialog's age with an entry's.
    route->m_arrival = ++m_arrivals;
    m_routes.append(route);
    m_dirty = true;
    arrange();
    route->container()->show();
    page->show();
    restack();
    page->insert(route);
    m_arrived = route->container();
    // An opaque route is handed to focusArrived() as a Dialog; other routes pass their own kind.
    m_arrivedKind = route->isOpaque() ? OverlayKind::Dialog : route->overlayKind();
    return route;
}

Route *Navigator::closedRoute(Page *page, RouteOptions options)
{
    // Nothing new shows on a navigator being taken down: the route is closed as it comes,
    // and its page never joins the tree (which may be under destruction). Its waiter hears
    // on a later turn, when the tree is gone: one that asked again at once on "no value"
    // would otherwise go round without end inside the take-down.
    auto *route = new Route(page, std::move(options), this);
    // Cut loose from the navigator, the route is not destroyed along with its children and lives
    // until its own deferred deletion.
    route->setParent(nullptr);
    route->m_navigator = nullptr;
    page->hide();
    page->deleteLater();
    route->deleteLater();
    answerLater(route->m_result, QVariant());
    return route;
}

// Takes the route out of the stack at once but only queues its result, so the caller must hold a
// batch for the waiter to be told. Route and container are deleted later: observers can still read
// the route, and flushBatch() can still take down navigators inside the container.
void Navigator::finishRoute(Route *route, const QVariant &result)
{
    route->m_active = false;
    m_routes.removeAll(route);
    m_dirty = true;
    m_left = true;
    m_keptFocus.remove(route->container());
    // Runs with the route already off the list and its container not yet hidden, so the page below
    // is shown before this one disappears.
    arrange();
    if (Page *page = route->page())
        page->detach();
    if (QWidget *c = route->container()) {
        c->hide();
        c->deleteLater();
        m_closedContainers.append(c);
    }
    route->deleteLater();
    // A result completed earlier stands; it is not queued again.
    if (!route->m_result.isCompleted())
        m_results.emplace_back(route->m_result, result);
}

bool Navigator::pop(const QVariant &result)
{
    if (!canPop())
        return false;
    CORVALEN_NAV_BATCH();
    Route *route = currentRoute();
    finishRoute(route, result);
    Route *below = currentRoute();
    notify([&](NavigatorObserver *o) { o->didPop(route, below); });
    return true;
}

// Lets the page on top refuse through allowPop(), which pop() and popUntil() do not ask. Escape on
// a popup route comes this way.
bool Navigator::maybePop(const QVariant &result)
{
    Route *route = currentRoute();
    if (!route || !canPop())
        return false;
    if (Page *page = route->page(); page && !page->allowPop())
        return false;
    return pop(result);
}

int Navigator::popUntil(const QString &name)
{
    return popUntil([name](Route *r) { return r->name() == name; });
}

// From home, list, detail, keeping "home" closes two routes and returns 2, as long as canPop()
// allows it. Each pop() nests its batch in this one, so the depth goes 1, 2, 1, 2, 1, 0 and
// stackChanged() goes out once. Without a match the loop ends where canPop() does.
int Navigator::popUntil(const std::function<bool(Route *)> &keep)
{
    CORVALEN_NAV_BATCH();
    int closed = 0;
    while (canPop() && !keep(currentRoute())) {
        pop();
        ++closed;
    }
    return closed;
}

// Waits for the new route's result. Whoever awaits the old route gets oldResult when the batch
// flushes.
QCoro::Task<QVariant> Navigator::pushReplacement(Page *page, RouteOptions options,
                                                 const QVariant &oldResult)
{
    QPointer<Navigator> self(this);
    QCoro::Task<QVariant> done = replaceTop(page, std::move(options), oldResult)->waitForResult();
    QVariant value = co_await done;
    co_return value;
}

Route *Navigator::replaceTop(Page *page, RouteOptions options, const QVariant &oldResult)
{
    if (m_closing)
        return closedRoute(page, std::move(options));
    CORVALEN_NAV_BATCH();
    Route *old = currentRoute();
    // The new route goes in above the old one before that closes, so the navigator is not left
    // empty in between. On an empty stack this is reported to observers as a plain push.
    Route *route = insertRoute(page, std::move(options));
    if (old) {
        finishRoute(old, oldResult);
        notify([&](NavigatorObserver *o) { o->didReplace(route, old); });
    } else {
        notify([&](NavigatorObserver *o) { o->didPush(route, nullptr); });
    }
    return route;
}

// Keeps the lowest `keep` routes and replaces the rest. With A, B, C on the stack, keep 1 and new
// routes D and E, the stack grows to A, B, C, D, E; then C is removed (below it B), then B (below
// it A), leaving A, D, E.
void Navigator::resetStack(int keep, std::vector<std::pair<Page *, RouteOptions>> routes)
{
    if (m_closing) {
        // The pages still have to be disposed of, and closedRoute() schedules that for each of
        // them.
        for (auto &[page, options] : routes)
            closedRoute(page, std::move(options));
        return;
    }
    CORVALEN_NAV_BATCH();
    // New pages first, so that the old ones never uncover an empty navigator.
    QList<Route *> old;
    for (int i = keep; i < m_routes.size(); ++i)
        old.append(m_routes[i]);
    for (auto &[page, options] : routes) {
        Route *previous = currentRoute();
        Route *route = insertRoute(page, std::move(options));
        notify([&](NavigatorObserver *o) { o->didPush(route, previous); });
    }
    for (int i = int(old.size()) - 1; i >= 0; --i) {
        Route *r = old[i];
        const int index = int(m_routes.indexOf(r));
        Route *below = index > 0 ? m_routes[index - 1].data() : nullptr;
        finishRoute(r, QVariant());
        notify([&](NavigatorObserver *o) { o->didRemove(r, below); });
    }
}

bool Navigator::removeRoute(Route *route, const QVariant &result)
{
    const int index = int(m_routes.indexOf(route));
    if (index < 0)
        return false;
    CORVALEN_NAV_BATCH();
    // Position and neighbour are read before finishRoute() changes the list. Observers hear of a
    // pop when the top route goes and of a removal when a deeper one does. canPop() is not asked,
    // so even the last route can be closed here.
    const bool wasTop = index == m_routes.size() - 1;
    Route *below = index > 0 ? m_routes[index - 1].data() : nullptr;
    finishRoute(route, result);
    if (wasTop)
        notify([&](NavigatorObserver *o) { o->didPop(route, below); });
    else
        notify([&](NavigatorObserver *o) { o->didRemove(route, below); });
    return true;
}

// The topmost opaque route, looking past dialogs and sheets above it; nullptr when there is none.
Route *Navigator::currentPageRoute() const
{
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it)
        if (*it && (*it)->isOpaque())
            return *it;
    return nullptr;
}

QList<Route *> Navigator::routes() const
{
    QList<Route *> out;
    out.reserve(m_routes.size());
    for (const auto &r : m_routes)
        if (r)
            out.append(r);
    return out;
}

void Navigator::addObserver(NavigatorObserver *observer)
{
    if (observer && !m_observers.contains(observer))
        m_observers.append(observer);
}

void Navigator::removeObserver(NavigatorObserver *observer)
{
    m_observers.removeAll(observer);
}

OverlayEntry *Navigator::insertOverlay(QWidget *widget, OverlayKind kind)
{
    keepFocusOfLayers();
    auto *entry = new OverlayEntry(widget, this, kind, ++m_arrivals);
    // The caller still gets an entry, but one already marked as removed and due for deletion on a
    // later turn, so the pointer must not be kept.
    if (m_closing) {
        entry->m_inserted = false;
        widget->hide();
        widget->deleteLater();
        entry->deleteLater();
        return entry;
    }
    m_overlays.append(entry);
    widget->setParent(this);
    // Needed by eventFilter(), which stops an Escape or Back key at the entry's own widget.
    widget->installEventFilter(this);
    widget->setGeometry(rect());
    widget->show();
    restack();
    focusArrived(widget, kind);
    return entry;
}

// Returns false for null, for an entry of another navigator and for one already removed, so
// removed() is emitted once per entry.
bool Navigator::removeOverlay(OverlayEntry *entry)
{
    if (!entry || !m_overlays.contains(entry) || !entry->m_inserted)
        return false;
    m_overlays.removeAll(entry);
    entry->m_inserted = false;
    if (QWidget *w = entry->widget()) {
        m_keptFocus.remove(w);
        w->hide();
        w->deleteLater();
    }
    entry->deleteLater();
    focusReturned();
    overlaysMoved();
    // Comes last, with list and focus settled. The entry is still alive because its deletion is
    // deferred.
    Q_EMIT entry->removed();
    return true;
}

QList<OverlayEntry *> Navigator::overlays() const
{
    QList<OverlayEntry *> out;
    for (const auto &e : m_overlays)
        if (e)
            out.append(e);
    return out;
}

// Looks inwards: popup routes and entries of this navigator and of those nested in it count, those
// of navigators around it do not. That is why overlaysMoved() wakes the outer navigators too.
QList<OverlayKind> Navigator::openOverlayKinds() const
{
    QList<OverlayKind> kinds;
    QList<const Navigator *> navigators{this};
    for (const Navigator *inner : findChildren<Navigator *>())
        navigators.append(inner);
    for (const Navigator *nav : navigators) {
        for (const auto &r : nav->m_routes)
            if (r && r->isPopup())
                kinds.append(r->overlayKind());
        for (const auto &e : nav->m_overlays)
            if (e && e->m_inserted)
                kinds.append(e->kind());
    }
    return kinds;
}

// Queues a request and suspends until weighOverlayTurns() answers it. The limit becomes a deadline
// here, so time spent behind other requests counts against it. An empty stillDue means the request
// stays due until then.
QCoro::Task<bool> Navigator::waitForOverlayTurn(OverlayKind kind, std::function<bool()> stillDue)
{
    if (m_closing) {
        // As for a route pushed now: refused on a later turn, when the tree is gone.
        Completer<bool> refused;
        answerLater(refused, false);
        co_return co_await refused;
    }
    QPointer<Navigator> self(this);
    Completer<bool> turn;
    m_requests.push_back({kind, std::move(stillDue), turn, QDeadlineTimer(m_turnLimit)});
    scheduleOverlayTurns();
    // Carries a callback that ends the wait with false. The request answered this way stays queued
    // until weighOverlayTurns() drops it.
    const PendingWork work([turn]() mutable { turn.complete(false); });
    bool granted = false;
    try {
        granted = co_await turn;
    } catch (const BrokenPromise &) {
        granted = false;
    }
    // A granted turn is worth nothing once the navigator is gone, so the answer is then false.
    co_return granted &&self;
}

// Answered requests can linger in the queue until the next weighing and are not counted.
int Navigator::waitingOverlays() const
{
    return int(std::count_if(m_requests.begin(), m_requests.end(),
                             [](const OverlayRequest &r) { return !r.turn.isCompleted(); }));
}

void Navigator::overlaysMoved()
{
    // What waits here, and in the navigators around this one, may now have its turn.
    for (QWidget *w = this; w; w = w->parentWidget())
        if (auto *nav = qobject_cast<Navigator *>(w))
            nav->scheduleOverlayTurns();
}

void Navigator::scheduleOverlayTurns(std::chrono::milliseconds delay)
{
    if (m_requests.empty())
        return;
    // An earlier wake-up is kept and a later one is brought forward: with 50 ms left, a delay of
    // 200 changes nothing, while a delay of 0 restarts the timer.
    if (m_turnTimer->isActive() && m_turnTimer->remainingTimeAsDuration() <= delay)
        return;
    m_turnTimer->start(delay);
}

// Answers requests strictly from the front: one that must wait and is still due holds back all
// behind it. At most one is granted per run, since the next has to be weighed against the overlay
// that one opens.
void Navigator::weighOverlayTurns()
{
    QPointer<Navigator> self(this);
    while (!m_requests.empty()) {
        // A copy, because the queue entry is erased before the request is completed, and
        // completing it may change the queue or delete the navigator.
        OverlayRequest request = m_requests.front();
        if (request.turn.isCompleted()) {
            m_requests.erase(m_requests.begin());
            continue;
        }
        const OverlayTurn turn = overlayTurn(request.kind, openOverlayKinds());
        // stillDue is the caller's code and may destroy this navigator, hence the check of self
        // right after.
        const bool due =
            !request.deadline.hasExpired() && (!request.stillDue || request.stillDue());
        if (!self)
            return;
        if (turn == OverlayTurn::Wait && due)
            break;
        m_requests.erase(m_requests.begin());
        if (turn == OverlayTurn::Now && due) {
            // Whoever comes next is weighed against what this one opens, on a later turn.
            scheduleOverlayTurns();
            // Granted after rescheduling, because the awaiter resumed here may delete the
            // navigator.
            request.turn.complete(true);
            return;
        }
        request.turn.complete(false);
        if (!self)
            return;
    }
    // The front waits; wake up again when the first limit runs out.
    std::chrono::milliseconds next = m_turnLimit;
    // With 400 ms left on one request and 900 on another, the timer is set to 400, so an expired
    // request is refused even if no overlay moves.
    for (const auto &r : m_requests)
        next = std::min(next, std::chrono::milliseconds(r.deadline.remainingTime()));
    if (!m_requests.empty())
        scheduleOverlayTurns(std::max(next, std::chrono::milliseconds(0)));
}

// Each raise() puts a widget above its siblings, so the order of the calls is the final order.
// With page 1, dialog 2, entry 3 and dialog 4, the loop raises 1 and 2, then the sorted upper
// group follows as 3, 4. A route that is no popup never joins that group, so a page pushed after
// an entry still lies under it. Without entries firstEntry stays at its maximum and the routes
// keep plain stack order.
void Navigator::restack()
{
    // Pages and the routes that were there before the first entry, in stack order; a
    // notice right above its page; then entries and the dialogs and sheets that came after
    // the first of them, by arrival.
    quint64 firstEntry = std::numeric_limits<quint64>::max();
    for (const auto &e : m_overlays)
        if (e && e->widget())
            firstEntry = std::min(firstEntry, e->m_arrival);
    std::vector<std::pair<quint64, QWidget *>> upper;
    const bool notice = m_snackBars && m_snackBars->isNotice();
    Route *noticeRoute = notice ? m_snackBars->noticeRoute() : nullptr;
    if (notice && !noticeRoute)
        noticeRoute = currentPageRoute();
    // Stays false when the notice's route is closed or covered; the notice is then hidden instead
    // of showing over another page.
    bool noticePlaced = false;
    for (const auto &r : m_routes) {
        if (!r || !r->container() || !r->container()->isVisible())
            continue;
        if (r->isPopup() && r->m_arrival > firstEntry)
            upper.emplace_back(r->m_arrival, r->container());
        else
            r->container()->raise();
        if (notice && r == noticeRoute) {
            m_snackBars->raise();
            noticePlaced = true;
        }
    }
    if (m_snackBars) {
        if (notice)
            m_snackBars->setVisible(m_snackBars->m_active && noticePlaced);
        else
            m_snackBars->raise();
    }
    for (const auto &e : m_overlays)
        if (e && e->widget())
            upper.emplace_back(e->m_arrival, e->widget());
    std::stable_sort(upper.begin(), upper.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[arrival, widget] : upper)
        widget->raise();
}

SnackBarHost *Navigator::snackBars()
{
    if (!m_snackBars)
        m_snackBars = new SnackBarHost(this);
    return m_snackBars;
}

void Navigator::refreshAll()
{
    for (const auto &r : m_routes)
        if (r && r->page())
            r->page()->markNeedsRefresh();
}

// The search starts with context itself. With root set it goes on past the first hit and returns
// the outermost navigator; a null context gives nullptr.
Navigator *Navigator::of(const QWidget *context, bool root)
{
    Navigator *found = nullptr;
    for (QWidget *w = context ? const_cast<QWidget *>(context) : nullptr; w;
         w = w->parentWidget()) {
        if (auto *nav = qobject_cast<Navigator *>(w)) {
            found = nav;
            if (!root)
                return found;
        }
    }
    return found;
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
    // arrange() lays out routes alone; entries fill the whole navigator and are resized here.
    for (const auto &e : m_overlays)
        if (e && e->widget())
            e->widget()->setGeometry(rect());
}

void Navigator::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        QWidget *top = topLayer();
        const bool entry = std::any_of(m_overlays.cbegin(), m_overlays.cend(),
                                       [top](const auto &e) { return e && e->widget() == top; });
        if (top && entry) {
            // The focus stayed below the entry (a text field being typed into): the entry
            // takes the keyboard, and the key.
            QWidget *target = firstFocusTarget(top);
            if (!target)
                target = top;
            target->setFocus(Qt::OtherFocusReason);
            // This copy does not come back here: left unhandled, it climbs to the entry's widget,
            // where eventFilter() swallows it.
            QKeyEvent again(event->type(), event->key(), event->modifiers(), event->text());
            QCoreApplication::sendEvent(target, &again);
            event->accept();
            return;
        }
        if (currentRoute() && currentRoute()->isPopup()) {
            maybePop();
            event->accept();
            return;
        }
    }
    // The base class ignores the key, which then travels on to the parent and may reach an outer
    // navigator with a popup of its own.
    QWidget::keyPressEvent(event);
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    // An Escape its entry left unhandled would otherwise travel on and close a route below.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Back) {
            for (const auto &e : m_overlays)
                if (e && e->widget() == watched)
                    return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Walks from the top down until an opaque route covers the rest. With page A, page B and a dialog,
// the dialog and B are shown and laid out and A is hidden. A hidden route keeps its old geometry,
// which is made good when a close uncovers it and this runs again.
void Navigator::arrange()
{
    const QRect area = rect();
    bool covered = false;
    for (int i = int(m_routes.size()) - 1; i >= 0; --i) {
        Route *r = m_routes[i];
        if (!r || !r->container())
            continue;
        // Pages under a page cannot be seen: hiding them keeps pushes and pops cheap.
        r->container()->setVisible(!covered);
        if (!covered)
            r->layoutIn(area);
        if (r->isOpaque())
            covered = true;
    }
    if (m_snackBars)
        m_snackBars->place();
    restack();
}

OverlayEntry::OverlayEntry(QWidget *widget, Navigator *navigator, OverlayKind kind, quint64 arrival)
    : QObject(navigator)
    , m_widget(widget)
    , m_navigator(navigator)
    , m_kind(kind)
    , m_arrival(arrival)
{}

// A second call does nothing, as removeOverlay() turns away an entry that is already out.
void OverlayEntry::remove()
{
    if (m_navigator)
        m_navigator->removeOverlay(this);
}

// Gives the page on top, or the navigator itself while the stack has no page; nullptr when the key
// is not attached to a navigator.
QWidget *NavigatorKey::currentContext() const
{
    if (!m_navigator)
        return nullptr;
    if (Route *r = m_navigator->currentRoute(); r && r->page())
        return r->page();
    return m_navigator;
}

} // namespace corvalen::toolkit

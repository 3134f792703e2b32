/*
 * Runs a page from insert() to detach(), with m_mounted as the gate for refreshes and
 * closeRoute(). Model notifications and markNeedsRefresh() both go through scheduleRefresh(),
 * which folds them into one queued runScheduledRefresh(). The connections, timers, observers and
 * callbacks registered meanwhile gather in lists that detach() empties.
 */
#include "toolkit/ui/page.h"

#include <algorithm>

#include <QTimer>

#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"

namespace corvalen::toolkit {

Page::Page(QWidget *parent)
    : QWidget(parent)
{}

Page::~Page()
{
    // Only a page deleted while still shown comes here with anything left to end; a
    // navigator takes its closed routes' trees down before it deletes them.
    takeDownNavigatorsIn(this);
    // The derived part is already gone here, so detach() reaches Page's own empty removed(), not
    // an override.
    if (m_mounted)
        detach();
}

Navigator *Page::navigator() const
{
    return m_route ? m_route->navigator() : Navigator::of(this);
}

bool Page::closeRoute(const QVariant &result)
{
    if (!m_mounted || !m_route || !m_route->navigator())
        return false;
    return m_route->navigator()->removeRoute(m_route, result);
}

void Page::watchModel(Model *model)
{
    if (isWatching(model))
        return;
    m_watched.append(model);
    m_connections.append(connect(model, &Model::changed, this, [this]() {
        m_dependencyChanged = true;
        scheduleRefresh();
    }));
}

bool Page::isWatching(const Model *model) const
{
    for (const auto &m : m_watched)
        if (m == model)
            return true;
    return false;
}

void Page::markNeedsRefresh()
{
    scheduleRefresh();
}

void Page::scheduleRefresh()
{
    if (m_refreshScheduled || !m_mounted)
        return;
    m_refreshScheduled = true;
    QMetaObject::invokeMethod(this, &Page::runScheduledRefresh, Qt::QueuedConnection);
}

void Page::runScheduledRefresh()
{
    // Cleared before the hooks run, so a markNeedsRefresh() made inside refresh() queues another
    // turn instead of being dropped.
    m_refreshScheduled = false;
    if (!m_mounted)
        return;
    if (m_dependencyChanged) {
        m_dependencyChanged = false;
        dependenciesChanged();
    }
    refresh();
    ++m_refreshCount;
    Q_EMIT refreshed();
}

QTimer *Page::ownTimer()
{
    auto *timer = new QTimer(this);
    m_timers.append(timer);
    return timer;
}

void Page::own(QMetaObject::Connection connection)
{
    m_connections.append(connection);
}

void Page::subscribeRoute(RouteObserver &observer)
{
    if (!m_route)
        return;
    observer.subscribe(this, m_route);
    // The list holds an observer once however often it is subscribed, for a single unsubscribe()
    // in detach(). The pointer is raw, so the observer must live until then.
    if (std::find(m_routeObservers.begin(), m_routeObservers.end(), &observer) ==
        m_routeObservers.end())
        m_routeObservers.push_back(&observer);
}

void Page::onRemoved(std::function<void()> release)
{
    m_releases.push_back(std::move(release));
}

void Page::insert(Route *route)
{
    m_route = route;
    if (m_everInserted)
        return;
    m_everInserted = true;
    // Set before the hooks so that setUp() can already ask for a refresh; that one runs on a later
    // turn, after the direct refresh() below, and brings refreshCount() to 2.
    m_mounted = true;
    setUp();
    dependenciesChanged();
    refresh();
    ++m_refreshCount;
    Q_EMIT refreshed();
    QTimer::singleShot(0, this, [this]() {
        if (!m_mounted || m_firstFrameDone)
            return;
        m_firstFrameDone = true;
        afterFirstFrame();
    });
}

void Page::detach()
{
    if (!m_mounted)
        return;
    // Cleared first, so a refresh asked for in removed() is ignored and a nested detach() returns
    // at once.
    m_mounted = false;
    removed();
    for (auto *observer : m_routeObservers)
        observer->unsubscribe(this);
    m_routeObservers.clear();
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_watched.clear();
    for (const auto &t : m_timers) {
        if (t) {
            t->stop();
            t->deleteLater();
        }
    }
    m_timers.clear();
    // Moved out first, so a release that calls onRemoved() does not change the vector being
    // walked.
    auto releases = std::move(m_releases);
    m_releases.clear();
    for (auto &release : releases)
        release();
    Q_EMIT removedFromTree();
}

} // namespace corvalen::toolkit

#pragma once

#include <chrono>
#include <functional>
#include <type_traits>
#include <vector>

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "toolkit/model/model.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/routeobserver.h"

class QTimer;

namespace corvalen::toolkit {

class Navigator;
class Route;

// The base of everything a route shows: screens, dialogs, sheets and overlays.
//
// Life cycle, driven by the navigator that shows it (main thread only):
// 1. setUp() once, when the page is inserted into a navigator;
// 2. dependenciesChanged(), right after setUp() and again on the turn after a watched
//    model notified;
// 3. refresh() after each dependenciesChanged() and whenever markNeedsRefresh() was
//    called, at most once per event-loop turn;
// 4. afterFirstFrame() once, on the event-loop turn after the first refresh;
// 5. removed() when the route leaves the navigator, or when the navigator is taken down
//    (Navigator::takeDown: the pages of the navigators inside this one are removed
//    first). Timers made with ownTimer(), connections given to own(), route-observer
//    entries made with subscribeRoute() and model subscriptions are released right after
//    it, and removedFromTree() is emitted; the widget is deleted later, so that a task the
//    removal wakes still finds the page, its route and its navigator whole.
// mounted() is true from insertion until removal.
class Page : public QWidget, public RouteAware {
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);
    ~Page() override;
    Q_DISABLE_COPY_MOVE(Page)

    Route *route() const { return m_route; }
    Navigator *navigator() const;
    bool mounted() const { return m_mounted; }
    bool firstFrameDone() const { return m_firstFrameDone; }
    int refreshCount() const { return m_refreshCount; }

    // The model from the nearest scope, subscribed: a notification makes the page call
    // dependenciesChanged() and refresh() on the next turn. nullptr when none gives T.
    template <typename T> T *watch()
    {
        static_assert(std::is_base_of_v<Model, T>, "only models can be watched");
        T *model = readModel<T>(this);
        if (model)
            watchModel(model);
        return model;
    }

    // The model without subscribing.
    template <typename T> T *read() const { return readModel<T>(this); }

    void watchModel(Model *model);
    bool isWatching(const Model *model) const;

    // Asks for one refresh() on the next event-loop turn (several calls make one).
    void markNeedsRefresh();

    // A timer owned by the page, stopped and deleted at removal.
    QTimer *ownTimer();
    // A connection cut at removal.
    void own(QMetaObject::Connection connection);
    // Subscribes this page's route to `observer`; the entry is removed at removal.
    void subscribeRoute(RouteObserver &observer);
    // Runs at removal, after removed().
    void onRemoved(std::function<void()> release);

    // Closes this page's own route with `result`, wherever it stands in its navigator's
    // stack; false when it is not in one.
    bool closeRoute(const QVariant &result = {});

    // Asked by Navigator::maybePop (and the escape key); false keeps the route.
    virtual bool allowPop() { return true; }

Q_SIGNALS:
    void refreshed();
    void removedFromTree();

protected:
    virtual void setUp() {}
    virtual void dependenciesChanged() {}
    virtual void refresh() {}
    virtual void afterFirstFrame() {}
    virtual void removed() {}

private:
    friend class Navigator;
    void insert(Route *route);
    void detach();
    void runScheduledRefresh();
    void scheduleRefresh();

    Route *m_route = nullptr;
    bool m_mounted = false;
    bool m_everInserted = false;
    bool m_firstFrameDone = false;
    bool m_refreshScheduled = false;
    bool m_dependencyChanged = false;
    int m_refreshCount = 0;
    QList<QPointer<Model>> m_watched;
    QList<QMetaObject::Connection> m_connections;
    QList<QPointer<QTimer>> m_timers;
    std::vector<RouteObserver *> m_routeObservers;
    std::vector<std::function<void()>> m_releases;
};

} // namespace corvalen::toolkit

#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace corvalen::toolkit {

class Navigator;
class NavigatorKey;
class NavigatorObserver;
class Page;
struct RouteOptions;

// What one navigation asks for, as redirects and page builders see it.
struct NavigationState {
    QString location; // path and query, as navigated to
    QString path;     // the path alone, normalised
    QMap<QString, QString> queryParameters;
    QVariant extra;          // the value passed along with the navigation
    QString name;            // the route's name (empty: unnamed)
    QString matchedLocation; // the route's own path
    QString error;           // why the error page is shown
};

using RouteRedirect = std::function<std::optional<QString>(const NavigationState &)>;
using PageBuilder = std::function<Page *(const NavigationState &)>;
// Builds the frame of a shell route around the shell's own navigator (which it embeds).
using ShellFrameBuilder = std::function<Page *(Navigator *shellNavigator)>;

// One node of the route tree: a path (relative to its parent; "/" children stack on their
// parent's page) or a shell, whose children are shown in a navigator of its own inside
// the frame it builds.
struct RouteNode {
    enum class Kind { Path, Shell };
    Kind kind = Kind::Path;
    QString path;
    QString name;
    RouteRedirect redirect;
    PageBuilder builder;
    ShellFrameBuilder frameBuilder;
    NavigatorKey *navigatorKey = nullptr;
    QList<NavigatorObserver *> observers;
    std::vector<RouteNode> children;

    static RouteNode route(QString path, QString name, PageBuilder builder,
                           RouteRedirect redirect = {}, std::vector<RouteNode> children = {});
    static RouteNode shell(ShellFrameBuilder frame, NavigatorKey *key,
                           QList<NavigatorObserver *> observers, std::vector<RouteNode> children);
};

struct RouterConfig {
    std::vector<RouteNode> routes;
    NavigatorKey *navigatorKey = nullptr;
    QList<NavigatorObserver *> observers;
    // Runs before every navigation, and again after each redirect.
    RouteRedirect redirect;
    // The page for a location that matches nothing, or whose redirects loop.
    PageBuilder errorBuilder;
    QString initialLocation = QStringLiteral("/");
    int redirectLimit = 5;
};

// Location-based navigation over a root navigator (and one per shell route).
//
// - go(): the stack becomes the matched routes (the shell's frame stays when it is shown
//   already); parents of a matched child are built below it.
// - push(): the matched route goes on top of the navigator that holds it; the task
//   completes with the value it is popped with.
// - replace(): the matched route takes the place of the top one.
// Before every navigation the global redirect runs, then the matched routes' own
// redirects, outermost first; a redirect starts the resolution over. A location seen
// twice in one resolution, more than `redirectLimit` redirects, or no match shows the
// error page. location() is the location of the topmost page; locationChanged() fires when
// it changes. Main thread only.
class Router final : public QObject {
    Q_OBJECT
public:
    explicit Router(RouterConfig config, QObject *parent = nullptr);
    ~Router() override;
    Q_DISABLE_COPY_MOVE(Router)

    // Makes the root navigator inside `parent` and goes to the initial location. The
    // navigator goes with the router at the latest (taken down first, see
    // Navigator::takeDown); while it is being taken down, navigations do nothing.
    Navigator *createNavigator(QWidget *parent);
    Navigator *rootNavigator() const;
    // The navigator of the first shell route (nullptr while it is not shown).
    Navigator *shellNavigator() const;

    void go(const QString &location, const QVariant &extra = {});
    QCoro::Task<QVariant> push(const QString &location, const QVariant &extra = {});
    void replace(const QString &location, const QVariant &extra = {});
    bool canPop() const;
    bool pop(const QVariant &result = {});
    // Goes to the current location with every page built afresh (none is kept), for a
    // change that pages take in only when they are built, such as the app's brand.
    void rebuildAll();

    QString location() const { return m_location; }
    // The location of a named route (no path parameters), with the query added.
    std::optional<QString> namedLocation(const QString &name,
                                         const QMap<QString, QString> &query = {}) const;

    static Router *of(const QWidget *context);

Q_SIGNALS:
    void locationChanged(const QString &location);

private:
    struct Resolved;
    struct Planned;
    Resolved resolve(const QString &location, const QVariant &extra) const;
    std::vector<Planned> plan(const Resolved &r) const;
    Page *buildPage(const Planned &p) const;
    Page *buildErrorPage(const NavigationState &state) const;
    static RouteOptions leafOptions(const Planned &leaf, const QVariant &extra);
    Page *buildShell(const Planned &p);
    Navigator *targetFor(const Resolved &r, bool *needsShell) const;
    void updateLocation();
    bool shellShown() const;

    RouterConfig m_config;
    QPointer<Navigator> m_root;
    QPointer<Navigator> m_shellNavigator;
    const RouteNode *m_shellNode = nullptr;
    QString m_location;
    int m_applying = 0;
    // Part of every page's tag: rebuildAll() raises it, so that no built page matches.
    int m_generation = 0;
};

// Normalises a path: a leading "/", no trailing "/" (except the root), no empty segments.
QString normalisedPath(const QString &path);

} // namespace corvalen::toolkit

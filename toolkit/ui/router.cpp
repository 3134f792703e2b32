/*
 * Turns a location string into stacks of pages on a root navigator and on the navigator inside a
 * shell frame. A navigation first goes through resolve(), which follows redirects and finds the
 * chain of matching nodes; plan() then lists the routes to build, and go(), push() or replace()
 * puts them on the stacks. Routes built from a plan get a tag, by which a later go() recognises
 * those it can keep. While stacks are moved, m_applying holds updateLocation() back, so listeners
 * hear of the result and not of the steps. createNavigator() must come first: navigations without
 * a root navigator do nothing.
 */
#include "toolkit/ui/router.h"

#include <QUrl>
#include <QUrlQuery>

#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::toolkit {

namespace {

constexpr char kRouterProperty[] = "_corvalen_router";
constexpr char kTagProperty[] = "_corvalen_route_tag";

// A path with a leading slash ignores the parent: under /a, b gives /a/b but /b gives /b.
QString joinPath(const QString &parent, const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return normalisedPath(path);
    if (parent.isEmpty() || parent == QLatin1String("/"))
        return normalisedPath(QLatin1Char('/') + path);
    return normalisedPath(parent + QLatin1Char('/') + path);
}

using Chain = std::vector<std::pair<const RouteNode *, QString>>;

// Searches depth first in declaration order, so the first match wins. On success chain holds the
// nodes from the outermost to the match, each with its full path; on failure the nodes added here
// have been taken off again, so the caller's chain is as it was.
bool matchNodes(const std::vector<RouteNode> &nodes, const QString &parentPath,
                const QString &target, Chain &chain)
{
    for (const RouteNode &node : nodes) {
        // A shell adds no path segment: its children are matched against the path of the shell's
        // own parent.
        if (node.kind == RouteNode::Kind::Shell) {
            chain.emplace_back(&node, parentPath);
            if (matchNodes(node.children, parentPath, target, chain))
                return true;
            chain.pop_back();
            continue;
        }
        const QString full = joinPath(parentPath, node.path);
        if (full == target) {
            chain.emplace_back(&node, full);
            return true;
        }
        // The closing slash makes the prefix end at a whole segment, so /a does not claim /ab. The
        // root is / already and gets no second one.
        const QString prefix = full.endsWith(QLatin1Char('/')) ? full : full + QLatin1Char('/');
        if (!node.children.empty() && target.startsWith(prefix)) {
            chain.emplace_back(&node, full);
            if (matchNodes(node.children, full, target, chain))
                return true;
            chain.pop_back();
        }
    }
    return false;
}

// Checks a node before its children and fills path only when one is found. Unnamed nodes are
// passed over, so an empty name finds nothing.
const RouteNode *findNamed(const std::vector<RouteNode> &nodes, const QString &parentPath,
                           const QString &name, QString *path)
{
    for (const RouteNode &node : nodes) {
        const QString full =
            node.kind == RouteNode::Kind::Shell ? parentPath : joinPath(parentPath, node.path);
        if (node.kind == RouteNode::Kind::Path && !node.name.isEmpty() && node.name == name) {
            *path = full;
            return &node;
        }
        if (const RouteNode *n = findNamed(node.children, full, name, path))
            return n;
    }
    return nullptr;
}

NavigationState stateFor(const QString &location, const QVariant &extra)
{
    NavigationState st;
    const QUrl url(location.isEmpty() ? QStringLiteral("/") : location);
    st.path = normalisedPath(url.path(QUrl::FullyDecoded));
    const QUrlQuery query(url);
    // A key given twice keeps its last value: a=1&a=2 stores 2.
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        st.queryParameters.insert(item.first, item.second);
    const QString q = url.query(QUrl::PrettyDecoded);
    // Rebuilt from the normalised path, so that /a/?x=1 and /a?x=1 compare equal in resolve(). A
    // scheme, host or fragment is dropped.
    st.location = q.isEmpty() ? st.path : st.path + QLatin1Char('?') + q;
    st.extra = extra;
    return st;
}

// Holds location updates back while one navigation moves the stacks in several steps.
class Applying {
public:
    explicit Applying(int &depth)
        : m_depth(depth)
    {
        // A count and not a flag: a page builder may start another navigation, and the end of that
        // inner one must not release the outer one's hold.
        ++m_depth;
    }
    ~Applying() { --m_depth; }
    Applying(const Applying &) = delete;
    Applying &operator=(const Applying &) = delete;

private:
    int &m_depth;
};

QString tagOf(const Route *route)
{
    // Planned tags contain a |, so the empty text of a route without a tag matches none of them.
    return route ? route->property(kTagProperty).toString() : QString();
}

} // namespace

QString normalisedPath(const QString &path)
{
    // //a/b/ gives /a/b, and an empty path gives /.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

RouteNode RouteNode::route(QString path, QString name, PageBuilder builder, RouteRedirect redirect,
                           std::vector<RouteNode> children)
{
    RouteNode n;
    n.kind = Kind::Path;
    n.path = std::move(path);
    n.name = std::move(name);
    n.builder = std::move(builder);
    n.redirect = std::move(redirect);
    n.children = std::move(children);
    return n;
}

RouteNode RouteNode::shell(ShellFrameBuilder frame, NavigatorKey *key,
                           QList<NavigatorObserver *> observers, std::vector<RouteNode> children)
{
    RouteNode n;
    n.kind = Kind::Shell;
    n.frameBuilder = std::move(frame);
    n.navigatorKey = key;
    n.observers = std::move(observers);
    n.children = std::move(children);
    return n;
}

struct Router::Resolved {
    NavigationState state;
    // Points into m_config.routes, so the route tree must not change while a chain, or
    // m_shellNode, is in use.
    Chain chain;
    bool error = false;
};

struct Router::Planned {
    const RouteNode *node = nullptr;
    NavigationState state;
    bool inShell = false;
    QString tag;
    QString routeLocation;
};

Router::Router(RouterConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{}

// The parent widget may have destroyed the navigator already; m_root is then null and the delete
// does nothing.
Router::~Router()
{
    // The pages find the router through their navigator: they go first, their tasks
    // ended while the router is still there to be asked.
    delete m_root.data();
}

Navigator *Router::rootNavigator() const
{
    return m_root.data();
}

Navigator *Router::shellNavigator() const
{
    return m_shellNavigator.data();
}

Navigator *Router::createNavigator(QWidget *parent)
{
    auto *nav = new Navigator(parent);
    // Set before go(), which returns at once without a root navigator.
    m_root = nav;
    // Stored as QObject *, the type that of() reads back and casts to Router.
    nav->setProperty(kRouterProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    if (m_config.navigatorKey)
        m_config.navigatorKey->attach(nav);
    for (auto *o : m_config.observers)
        nav->addObserver(o);
    connect(nav, &Navigator::stackChanged, this, &Router::updateLocation);
    go(m_config.initialLocation);
    return nav;
}

Router *Router::of(const QWidget *context)
{
    // The body returns on its first pass. A navigator without the property gives an invalid
    // QVariant, hence a null result.
    for (Navigator *nav = Navigator::of(context, true); nav; nav = nullptr) {
        const QVariant v = nav->property(kRouterProperty);
        return qobject_cast<Router *>(v.value<QObject *>());
    }
    return nullptr;
}

// Each pass starts a fresh Resolved for the current location; a redirect just changes that
// location and begins the next pass, with the same extra. On success the chain is not empty and
// ends in a Path node.
Router::Resolved Router::resolve(const QString &location, const QVariant &extra) const
{
    QString current = location;
    QStringList seen;
    for (;;) {
        Resolved r;
        r.state = stateFor(current, extra);
        // With the limit at 5, seen holds six entries after the start and five redirects, so a
        // sixth redirect ends here because 6 > 5.
        if (seen.contains(r.state.location) || seen.size() > m_config.redirectLimit) {
            r.error = true;
            r.state.error = QStringLiteral("redirect loop: ") + seen.join(QStringLiteral(" => "));
            return r;
        }
        seen.append(r.state.location);
        // A redirect to the location being resolved counts as staying, so a rule that sends
        // everything to /login does not loop on /login itself.
        if (m_config.redirect) {
            if (auto to = m_config.redirect(r.state);
                to && stateFor(*to, extra).location != r.state.location) {
                current = *to;
                continue;
            }
        }
        if (!matchNodes(m_config.routes, QString(), r.state.path, r.chain)) {
            r.error = true;
            r.state.error = QStringLiteral("no route for ") + r.state.location;
            return r;
        }
        bool redirected = false;
        for (const auto &[node, full] : r.chain) {
            if (!node->redirect)
                continue;
            // Each redirect sees the name and path of its own node, while the query and extra are
            // those of the whole navigation.
            NavigationState st = r.state;
            st.name = node->name;
            st.matchedLocation = full;
            if (auto to = node->redirect(st);
                to && stateFor(*to, extra).location != r.state.location) {
                current = *to;
                redirected = true;
                break;
            }
        }
        if (!redirected) {
            const auto &leaf = r.chain.back();
            r.state.name = leaf.first->name;
            r.state.matchedLocation = leaf.second;
            return r;
        }
    }
}

// Lists the routes from the bottom up. A Path node without a builder adds no route, though its
// children still can.
std::vector<Router::Planned> Router::plan(const Resolved &r) const
{
    std::vector<Planned> out;
    bool inShell = false;
    for (std::size_t i = 0; i < r.chain.size(); ++i) {
        const auto &[node, full] = r.chain[i];
        const bool leaf = i + 1 == r.chain.size();
        Planned p;
        p.node = node;
        p.state = r.state;
        p.state.name = node->name;
        p.state.matchedLocation = full;
        // Read before the flag is raised, so the shell itself belongs to the root navigator and
        // the nodes after it to the shell's.
        p.inShell = inShell;
        // For example 0|1f0|/a: generation, node address in hex, full path. The query is left out,
        // so /a?x=1 and /a?x=2 share a tag.
        p.tag = QString::number(m_generation) + QLatin1Char('|') +
                QString::number(quintptr(node), 16) + QLatin1Char('|') + full;
        // For /a/b?x=1 the leaf gets the whole location and its parent just /a, which is then
        // reported once the leaf is popped.
        p.routeLocation = leaf ? r.state.location : full;
        if (node->kind == RouteNode::Kind::Shell) {
            inShell = true;
            out.push_back(std::move(p));
        } else if (node->builder) {
            out.push_back(std::move(p));
        }
    }
    return out;
}

Page *Router::buildErrorPage(const NavigationState &state) const
{
    return m_config.errorBuilder ? m_config.errorBuilder(state) : new Page();
}

RouteOptions Router::leafOptions(const Planned &leaf, const QVariant &extra)
{
    RouteOptions o;
    o.name = leaf.node->name;
    o.arguments = extra;
    o.location = leaf.routeLocation;
    return o;
}

// Does not return null: a builder that gives no page is followed by the error builder, and that by
// a blank Page.
Page *Router::buildPage(const Planned &p) const
{
    Page *page = p.node ? p.node->builder(p.state) : nullptr;
    if (!page && m_config.errorBuilder) {
        NavigationState st = p.state;
        st.error = QStringLiteral("the route built no page");
        page = m_config.errorBuilder(st);
    }
    return page ? page : new Page();
}

Page *Router::buildShell(const Planned &p)
{
    // Made before the frame, because the frame builder receives it to embed.
    auto *nav = new Navigator();
    if (p.node->navigatorKey)
        p.node->navigatorKey->attach(nav);
    for (auto *o : p.node->observers)
        nav->addObserver(o);
    connect(nav, &Navigator::stackChanged, this, &Router::updateLocation);
    // One shell is tracked at a time: building another overwrites both members.
    m_shellNavigator = nav;
    m_shellNode = p.node;
    Page *frame = p.node->frameBuilder ? p.node->frameBuilder(nav) : nullptr;
    // Either branch leaves the navigator with a parent, so it is destroyed along with the frame if
    // the builder did not place it.
    if (!frame) {
        frame = new Page();
        nav->setParent(frame);
    } else if (!nav->parent()) {
        nav->setParent(frame);
    }
    return frame;
}

void Router::rebuildAll()
{
    // Tags on the stack start with the old number and planned ones with the new, so go() keeps
    // nothing. The extra is not remembered: the rebuilt pages get an empty one.
    ++m_generation;
    go(m_location);
}

void Router::go(const QString &location, const QVariant &extra)
{
    if (!m_root || m_root->isClosing())
        return;
    const Resolved r = resolve(location, extra);
    {
        const Applying applying(m_applying);
        if (r.error) {
            RouteOptions o;
            o.location = r.state.location;
            // The error page takes the place of the whole root stack, the shell's frame included.
            m_shellNavigator = nullptr;
            m_root->resetStack(0, {{buildErrorPage(r.state), o}});
        } else {
            std::vector<Planned> rootPlan, shellPlan;
            for (auto &p : plan(r))
                (p.inShell ? shellPlan : rootPlan).push_back(p);

            const QList<Route *> rootRoutes = m_root->routes();
            int keep = 0;
            // Counts the routes to keep from the bottom. With /, /a, /a/c on the stack and /, /a,
            // /a/b planned, keep ends at 2 and only /a/b is built. The last planned page is built
            // again even if its tag matches, as its query or extra may differ; a shell may be kept
            // in last place because its content is handled below.
            while (keep < int(rootPlan.size()) && keep < rootRoutes.size() &&
                   tagOf(rootRoutes[keep]) == rootPlan[keep].tag &&
                   (keep + 1 < int(rootPlan.size()) ||
                    rootPlan[keep].node->kind == RouteNode::Kind::Shell))
                ++keep;
            // The shell is the last entry of rootPlan, since the nodes after it go to shellPlan;
            // it was kept if the loop ended just past it.
            const bool keepsShell =
                keep > 0 && rootPlan[keep - 1].node->kind == RouteNode::Kind::Shell;
            // Must come before the build loop, where buildShell() sets the new navigator.
            if (!keepsShell)
                m_shellNavigator = nullptr;
            std::vector<std::pair<Page *, RouteOptions>> built;
            std::vector<QString> tags;
            for (int i = keep; i < int(rootPlan.size()); ++i) {
                const Planned &p = rootPlan[i];
                RouteOptions o;
                o.name = p.node->name;
                o.arguments = p.state.extra;
                o.location = p.routeLocation;
                Page *page = p.node->kind == RouteNode::Kind::Shell ? buildShell(p) : buildPage(p);
                built.emplace_back(page, o);
                tags.push_back(p.tag);
            }
            m_root->resetStack(keep, std::move(built));
            // Tags have to wait until resetStack() has made the routes; the new ones start at
            // index keep.
            const QList<Route *> after = m_root->routes();
            for (int i = 0; i < int(tags.size()); ++i)
                after[keep + i]->setProperty(kTagProperty, tags[i]);

            if (m_shellNavigator) {
                const QList<Route *> shellRoutes = m_shellNavigator->routes();
                int keepShell = 0;
                // Stops one short of the end, so the shell's leaf too is built again with its new
                // query and extra.
                while (keepShell + 1 < int(shellPlan.size()) && keepShell < shellRoutes.size() &&
                       tagOf(shellRoutes[keepShell]) == shellPlan[keepShell].tag)
                    ++keepShell;
                std::vector<std::pair<Page *, RouteOptions>> pages;
                std::vector<QString> shellTags;
                for (int i = keepShell; i < int(shellPlan.size()); ++i) {
                    RouteOptions o;
                    o.name = shellPlan[i].node->name;
                    o.arguments = shellPlan[i].state.extra;
                    o.location = shellPlan[i].routeLocation;
                    pages.emplace_back(buildPage(shellPlan[i]), o);
                    shellTags.push_back(shellPlan[i].tag);
                }
                m_shellNavigator->resetStack(keepShell, std::move(pages));
                const QList<Route *> now = m_shellNavigator->routes();
                for (int i = 0; i < int(shellTags.size()); ++i)
                    now[keepShell + i]->setProperty(kTagProperty, shellTags[i]);
            }
        }
    }
    // Placed after the block, since updateLocation() returns early while the Applying object
    // lives.
    updateLocation();
}

// Picks the shell's navigator when the chain passes through a shell and one is on show, otherwise
// the root. needsShell tells the caller that a frame has to be built first, and the returned root
// is then where that frame goes.
Navigator *Router::targetFor(const Resolved &r, bool *needsShell) const
{
    bool hasShell = false;
    for (const auto &c : r.chain)
        hasShell = hasShell || c.first->kind == RouteNode::Kind::Shell;
    *needsShell = hasShell && !shellShown();
    if (hasShell && shellShown())
        return m_shellNavigator;
    return m_root;
}

QCoro::Task<QVariant> Router::push(const QString &location, const QVariant &extra)
{
    QPointer<Router> self(this);
    if (!m_root || m_root->isClosing())
        co_return QVariant();
    // location and extra are references, so they are used before the co_await and not after it,
    // when a caller's temporaries may be gone.
    const Resolved r = resolve(location, extra);
    Route *route = nullptr;
    {
        const Applying applying(m_applying);
        if (r.error) {
            RouteOptions o;
            o.location = r.state.location;
            route = m_root->pushRoute(buildErrorPage(r.state), o);
        } else {
            std::vector<Planned> plans = plan(r);
            bool needsShell = false;
            Navigator *target = targetFor(r, &needsShell);
            // Only the leaf is pushed; its parents are not built, unlike in go().
            const Planned &leaf = plans.back();
            const RouteOptions o = leafOptions(leaf, extra);
            if (needsShell) {
                Planned shellPlan;
                for (const auto &p : plans)
                    if (p.node->kind == RouteNode::Kind::Shell)
                        shellPlan = p;
                RouteOptions so;
                so.location = leaf.routeLocation;
                Page *frame = buildShell(shellPlan);
                Route *shellRoute = m_root->pushRoute(frame, so);
                shellRoute->setProperty(kTagProperty, shellPlan.tag);
                // buildShell() has just set this navigator; the leaf goes inside the new frame,
                // not on top of it.
                target = m_shellNavigator;
            }
            route = target->pushRoute(buildPage(leaf), o);
            route->setProperty(kTagProperty, leaf.tag);
        }
    }
    // Done before waiting, so the location changes when the page appears and not when it is
    // popped.
    updateLocation();
    QCoro::Task<QVariant> done = route->waitForResult();
    // Nothing after this touches the router, which may be destroyed before the result arrives.
    QVariant value = co_await done;
    co_return value;
}

void Router::replace(const QString &location, const QVariant &extra)
{
    if (!m_root || m_root->isClosing())
        return;
    const Resolved r = resolve(location, extra);
    if (!r.error) {
        bool needsShell = false;
        targetFor(r, &needsShell);
        // Nothing of the shell is shown yet: there is no page of it to replace.
        if (needsShell) {
            // go() resolves the location again, so the redirects run a second time.
            go(location, extra);
            return;
        }
    }
    {
        const Applying applying(m_applying);
        if (r.error) {
            // Goes on the root navigator even when a shell is shown, so the frame is replaced and
            // not a page inside it.
            RouteOptions o;
            o.location = r.state.location;
            m_root->replaceTop(buildErrorPage(r.state), o);
        } else {
            std::vector<Planned> plans = plan(r);
            bool needsShell = false;
            Navigator *target = targetFor(r, &needsShell);
            const Planned &leaf = plans.back();
            const RouteOptions o = leafOptions(leaf, extra);
            Route *route = target->replaceTop(buildPage(leaf), o);
            route->setProperty(kTagProperty, leaf.tag);
        }
    }
    updateLocation();
}

// A live shell navigator is not enough: another page may cover its frame. The shell counts as
// shown when the root's current page is the navigator's parent widget or an ancestor further up.
bool Router::shellShown() const
{
    if (!m_root || !m_shellNavigator || !m_shellNode)
        return false;
    Route *top = m_root->currentPageRoute();
    return top && top->page() && m_shellNavigator->parentWidget() &&
           (top->page() == m_shellNavigator->parentWidget() ||
            top->page()->isAncestorOf(m_shellNavigator));
}

bool Router::canPop() const
{
    if (!m_root)
        return false;
    // shellShown() looks at the page route alone, so a popup on the root needs its own test; while
    // one is on top, the root navigator decides.
    Route *top = m_root->currentRoute();
    if (top && !top->isPopup() && shellShown() && m_shellNavigator->canPop())
        return true;
    return m_root->canPop();
}

bool Router::pop(const QVariant &result)
{
    if (!m_root)
        return false;
    // The same test as in canPop(), so both speak of the same navigator. The shell's pages are
    // popped first; when it has none left to give, the root's turn comes.
    Route *top = m_root->currentRoute();
    if (top && !top->isPopup() && shellShown() && m_shellNavigator->canPop())
        return m_shellNavigator->pop(result);
    return m_root->pop(result);
}

void Router::updateLocation()
{
    if (m_applying > 0 || !m_root)
        return;
    QString loc;
    // The shell's inner page overrides the location of its frame. With no page at all the location
    // becomes empty.
    if (Route *top = m_root->currentPageRoute()) {
        loc = top->location();
        if (shellShown())
            if (Route *inner = m_shellNavigator->currentPageRoute())
                loc = inner->location();
    }
    if (loc == m_location)
        return;
    // Stored before the signal, so that a slot calling location() reads the new value.
    m_location = loc;
    Q_EMIT locationChanged(m_location);
}

std::optional<QString> Router::namedLocation(const QString &name,
                                             const QMap<QString, QString> &query) const
{
    QString path;
    if (!findNamed(m_config.routes, QString(), name, &path))
        return std::nullopt;
    if (query.isEmpty())
        return path;
    QUrlQuery q;
    // QMap iterates in key order, so equal queries give equal text: x=1 on a route at /a gives
    // /a?x=1.
    for (auto it = query.begin(); it != query.end(); ++it)
        q.addQueryItem(it.key(), it.value());
    return path + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}

} // namespace corvalen::toolkit

/*
 * Drives a real router over a small route table and checks which pages end up stacked, which
 * location is reported and what a popped page hands back. The fixture builds the table with one
 * shell around most routes and one route outside it, and its redirects read flags that a test may
 * flip between navigations. Each page keeps the state it was built from, so the tests read results
 * off the pages themselves. The last tests need no router: they check how route arguments are read
 * from the extra value and the query.
 */
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/routeargs.h"
#include "toolkit/ui/router.h"

using namespace corvalen::toolkit;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;

namespace {

// Keeps the navigation state it was built with, so that a test can read the path, name, query,
// extra and error the router passed to the page.
class Named final : public Page {
public:
    explicit Named(NavigationState s)
        : state(std::move(s))
    {}
    NavigationState state;
};

// Laying out the inner navigator makes it a descendant of this page, which is how stack()
// recognises the shell among the root routes. The counter is shared by all instances, so SetUp()
// resets it for each test.
class Frame final : public Page {
public:
    explicit Frame(Navigator *inner)
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(inner);
        ++built;
    }
    static inline int built = 0;
};

PageBuilder named()
{
    return [](const NavigationState &s) -> Page * { return new Named(s); };
}

// Members are destroyed in reverse order, so the router goes before the host widget and the
// navigator keys it was given pointers to. The redirects capture this and read signedIn and ready
// at each call, so changing a flag affects the next navigation.
struct RouterFixture : ::testing::Test {
    QWidget host;
    NavigatorKey rootKey, shellKey;
    bool signedIn = false;
    bool ready = true;
    std::unique_ptr<Router> router;
    QStringList locations;

    void SetUp() override
    {
        Frame::built = 0;
        RouterConfig c;
        c.navigatorKey = &rootKey;
        // While not ready, every path but /init is sent to /init. Without that exception /init
        // would redirect to itself.
        c.redirect = [this](const NavigationState &s) -> std::optional<QString> {
            if (!ready && s.path != QLatin1String("/init"))
                return QStringLiteral("/init");
            return std::nullopt;
        };
        // Only the name is replaced in the copy; the error text stays, and the loop test reads it
        // from the page.
        c.errorBuilder = [](const NavigationState &s) -> Page * {
            NavigationState e = s;
            e.name = QStringLiteral("error");
            return new Named(e);
        };
        std::vector<RouteNode> children;
        // Child paths are relative to their parent at /, so this one is reached as /store.
        children.push_back(
            RouteNode::route(QStringLiteral("store"), QStringLiteral("store"), named()));
        children.push_back(
            RouteNode::route(QStringLiteral("login"), QStringLiteral("login"), named(),
                             [this](const NavigationState &) -> std::optional<QString> {
                                 if (signedIn)
                                     return QStringLiteral("/account");
                                 return std::nullopt;
                             }));
        children.push_back(
            RouteNode::route(QStringLiteral("account"), QStringLiteral("account"), named()));
        // These two routes redirect to each other and never settle, which gives the loop test its
        // case.
        children.push_back(RouteNode::route(
            QStringLiteral("a"), QStringLiteral("a"), named(),
            [](const NavigationState &) { return std::optional<QString>(QStringLiteral("/b")); }));
        children.push_back(RouteNode::route(
            QStringLiteral("b"), QStringLiteral("b"), named(),
            [](const NavigationState &) { return std::optional<QString>(QStringLiteral("/a")); }));
        std::vector<RouteNode> inShell;
        // The name home belongs to the route at /, not to this one at /home, so a lookup by name
        // and a visit by path lead to different pages.
        inShell.push_back(RouteNode::route(QStringLiteral("/home"), QString(), named()));
        inShell.push_back(RouteNode::route(QStringLiteral("/"), QStringLiteral("home"), named(), {},
                                           std::move(children)));
        // This route stands beside the shell rather than in it, so its page lies directly on the
        // root navigator and no frame surrounds it.
        c.routes.push_back(
            RouteNode::route(QStringLiteral("/init"), QStringLiteral("init"), named()));
        c.routes.push_back(
            RouteNode::shell([](Navigator *inner) -> Page * { return new Frame(inner); }, &shellKey,
                             {}, std::move(inShell)));
        router = std::make_unique<Router>(std::move(c));
        // Connected before the navigator is created, so the list may already hold entries when a
        // test starts; a test that compares the whole list clears it first.
        QObject::connect(router.get(), &Router::locationChanged, &host,
                         [this](const QString &l) { locations << l; });
        host.resize(420, 720);
        router->createNavigator(&host)->resize(420, 720);
    }

    // Flattens both navigators into one list, bottom first. The root route holding the shell is
    // replaced by the shell's own routes, given by matched location, while other root pages are
    // given by name. After going to /store the result is "/", "/store"; on the init page it is
    // "init".
    QStringList stack() const
    {
        QStringList out;
        for (Route *r : router->rootNavigator()->routes()) {
            if (router->shellNavigator() && r->page()->isAncestorOf(router->shellNavigator())) {
                // The unchecked cast relies on every route in the shell being built by named(). A
                // new page type in there needs a checked cast here.
                for (Route *s : router->shellNavigator()->routes())
                    out << static_cast<Named *>(s->page())->state.matchedLocation;
            } else if (auto *n = dynamic_cast<Named *>(r->page())) {
                out << n->state.name;
            }
        }
        return out;
    }

    // Prefers the shell's navigator whenever there is one, so a page lying on the root navigator
    // above the shell would not be returned. The result is null if the current page is not a
    // Named.
    Named *top() const
    {
        Navigator *nav =
            router->shellNavigator() ? router->shellNavigator() : router->rootNavigator();
        return dynamic_cast<Named *>(nav->currentRoute()->page());
    }
};

using RouterTest = RouterFixture;

TEST_F(RouterTest, ChildRoutesStackOnTheirParentInsideTheShell)
{
    router->go(QStringLiteral("/store?type=vip"));
    // The matched location leaves the query out, while location() on the next line includes it.
    EXPECT_EQ(stack(), (QStringList{QStringLiteral("/"), QStringLiteral("/store")}));
    EXPECT_EQ(router->location(), QStringLiteral("/store?type=vip"));
    EXPECT_EQ(top()->state.queryParameters.value(QStringLiteral("type")), QStringLiteral("vip"));
    EXPECT_TRUE(router->pop());
    EXPECT_EQ(stack(), QStringList{QStringLiteral("/")});
    EXPECT_EQ(router->location(), QStringLiteral("/"));
    EXPECT_EQ(Frame::built, 1) << "the shell frame stays while it is shown";
}

TEST_F(RouterTest, AnUnnamedRouteIsReachedByItsLocation)
{
    router->go(QStringLiteral("/home"));
    EXPECT_EQ(stack(), QStringList{QStringLiteral("/home")});
    EXPECT_EQ(router->namedLocation(QStringLiteral("home")), QStringLiteral("/"));
    EXPECT_EQ(router->namedLocation(QStringLiteral("store"),
                                    {{QStringLiteral("type"), QStringLiteral("vip")}}),
              QStringLiteral("/store?type=vip"));
    // An unknown name gives an empty result instead of a guessed path.
    EXPECT_FALSE(router->namedLocation(QStringLiteral("nothing")));
}

TEST_F(RouterTest, TheGlobalRedirectRunsBeforeEveryNavigation)
{
    ready = false;
    router->go(QStringLiteral("/store"));
    EXPECT_EQ(stack(), QStringList{QStringLiteral("init")});
    EXPECT_EQ(router->location(), QStringLiteral("/init"));
    // The pushed location is redirected as well, so a second init page lands on the first. It is
    // there as soon as push() returns, without waiting for the task.
    auto pushed = router->push(QStringLiteral("/account"));
    EXPECT_EQ(stack(), (QStringList{QStringLiteral("init"), QStringLiteral("init")}));
    ready = true;
    // Going somewhere rebuilds the whole stack, so both init pages disappear; a push would have
    // left them below.
    router->go(QStringLiteral("/store"));
    EXPECT_EQ(stack(), (QStringList{QStringLiteral("/"), QStringLiteral("/store")}));
}

TEST_F(RouterTest, RouteRedirectsSendElsewhere)
{
    signedIn = true;
    router->go(QStringLiteral("/login"));
    EXPECT_EQ(router->location(), QStringLiteral("/account"));
    EXPECT_EQ(top()->state.name, QStringLiteral("account"));
}

TEST_F(RouterTest, RedirectLoopsAndUnknownLocationsGiveTheErrorPage)
{
    // /a leads to /b and /b back to /a; the router must stop and report this instead of following
    // it forever.
    router->go(QStringLiteral("/a"));
    EXPECT_EQ(top()->state.name, QStringLiteral("error"));
    EXPECT_TRUE(top()->state.error.contains(QStringLiteral("loop")));
    router->go(QStringLiteral("/nowhere"));
    EXPECT_EQ(top()->state.name, QStringLiteral("error"));
    // The error page for an unknown location is shown without the shell, and the next navigation
    // has to bring the shell back.
    EXPECT_EQ(router->shellNavigator(), nullptr);
    router->go(QStringLiteral("/"));
    EXPECT_EQ(stack(), QStringList{QStringLiteral("/")});
}

TEST_F(RouterTest, PushAddsOnTopAndCompletesWithThePoppedValue)
{
    router->go(QStringLiteral("/"));
    auto task = router->push(QStringLiteral("/store"),
                             QVariantMap{{QStringLiteral("type"), QStringLiteral("vip")}});
    EXPECT_EQ(stack(), (QStringList{QStringLiteral("/"), QStringLiteral("/store")}));
    EXPECT_EQ(top()->state.extra.toMap().value(QStringLiteral("type")),
              QVariant(QStringLiteral("vip")));
    // A second page on top makes the order of the pops matter: the first pop() removes /account,
    // and pop(42) then removes /store, whose task receives the 42.
    router->push(QStringLiteral("/account"));
    EXPECT_EQ(stack().size(), 3);
    // The timer fires only when events are processed, so both pops happen while runTask() is
    // waiting for the task.
    QTimer::singleShot(0, &host, [this]() {
        router->pop();
        router->pop(42);
    });
    auto value = runTask(std::move(task));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toInt(), 42);
    EXPECT_EQ(router->location(), QStringLiteral("/"));
}

TEST_F(RouterTest, ReplaceSwapsTheTopPage)
{
    router->go(QStringLiteral("/store"));
    router->replace(QStringLiteral("/account"));
    // Only the top page is swapped; the parent at / stays below it.
    EXPECT_EQ(stack(), (QStringList{QStringLiteral("/"), QStringLiteral("/account")}));
}

TEST_F(RouterTest, TheLocationChangesOncePerNavigation)
{
    locations.clear();
    router->go(QStringLiteral("/store"));
    // Going to the current location again reports nothing, so four calls leave three entries. The
    // pop reports the uncovered /store once more.
    router->go(QStringLiteral("/store"));
    router->push(QStringLiteral("/account"));
    router->pop();
    EXPECT_EQ(locations, (QStringList{QStringLiteral("/store"), QStringLiteral("/account"),
                                      QStringLiteral("/store")}));
}

TEST_F(RouterTest, NavigatorKeysFollowTheirNavigators)
{
    router->go(QStringLiteral("/store"));
    EXPECT_EQ(rootKey.navigator(), router->rootNavigator());
    EXPECT_EQ(shellKey.navigator(), router->shellNavigator());
    EXPECT_EQ(shellKey.currentContext(), top());
    EXPECT_EQ(Router::of(top()), router.get());
}

// The pages find their router through the root navigator: the navigator goes with the
// router, its pages removed while the router is still there (and navigates nowhere).
TEST_F(RouterTest, TheNavigatorGoesWithTheRouterWhosePagesFindItUntilTheyAreRemoved)
{
    router->go(QStringLiteral("/store"));
    // These guarded pointers become null when the navigators are deleted, which is how the end of
    // the test sees that they went with the router.
    const QPointer<Navigator> root = router->rootNavigator();
    const QPointer<Navigator> shell = router->shellNavigator();
    // Kept only for comparing addresses; it must not be dereferenced after the reset below.
    const Router *const expected = router.get();
    Named *page = top();
    ASSERT_NE(page, nullptr);
    const Router *found = nullptr;
    QString locationAfterGo;
    // Runs inside the router's destruction, as its pages are removed. The page must still find the
    // router then, and the go() it tries must leave the location unchanged.
    QObject::connect(page, &Page::removedFromTree, page, [&found, &locationAfterGo, page]() {
        Router *r = Router::of(page);
        found = r;
        if (r) {
            r->go(QStringLiteral("/account"));
            locationAfterGo = r->location();
        }
    });

    router.reset();

    EXPECT_EQ(found, expected);
    // Still the location from before the reset, not /account. Had the handler not run or found no
    // router, the string would be empty and this would fail too.
    EXPECT_EQ(locationAfterGo, QStringLiteral("/store"));
    EXPECT_TRUE(root.isNull());
    EXPECT_TRUE(shell.isNull());
}

// One reading of a key: the extra value and location supplied, then the text expected for the key
// and whether the arguments as a whole count as coming from the extra.
struct ArgCase {
    const char *name;
    QVariant extra;
    QString location;
    QString key;
    std::optional<QString> text;
    bool fromExtra;
};

class RouteArgsText : public ::testing::TestWithParam<ArgCase> {};

TEST_P(RouteArgsText, ReadsTheExtraMapOverTheQuery)
{
    const ArgCase &c = GetParam();
    NavigationState s;
    s.extra = c.extra;
    const QUrl url(c.location);
    // Fills the query the way a navigation would, with percent-encoding decoded, so no router is
    // needed.
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        s.queryParameters.insert(item.first, item.second);
    const RouteArgs args(s);
    EXPECT_EQ(args.fromExtra(), c.fromExtra);
    EXPECT_EQ(args.text(c.key), c.text);
}

// fromExtra() speaks for the whole set of arguments, not for the key read. In extraWins the text
// "regular" comes from the extra map, yet the flag is false because the location also carries a
// query; the rows that expect true have a map and no query.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteArgsText,
    ::testing::Values(
        ArgCase{"query", QVariant(), QStringLiteral("/x?type=vip"), QStringLiteral("type"),
                QStringLiteral("vip"), false},
        ArgCase{"extraWins", QVariantMap{{QStringLiteral("type"), QStringLiteral("regular")}},
                QStringLiteral("/x?type=vip"), QStringLiteral("type"), QStringLiteral("regular"),
                false},
        // A launch link's marker extra keeps the link's own query; a query value is never the
        // app's own.
        ArgCase{"extraWithoutKeyKeepsTheQuery", QVariantMap{{QStringLiteral("initialized"), true}},
                QStringLiteral("/x?type=vip"), QStringLiteral("type"), QStringLiteral("vip"),
                false},
        ArgCase{"extraAloneIsTheAppsOwn", QVariantMap{{QStringLiteral("a"), 1}},
                QStringLiteral("/x"), QStringLiteral("a"), QStringLiteral("1"), true},
        ArgCase{"extraNotAMapUsesQuery", QVariant(QStringLiteral("text")),
                QStringLiteral("/x?type=vip"), QStringLiteral("type"), QStringLiteral("vip"),
                false},
        ArgCase{"numberAsText", QVariantMap{{QStringLiteral("n"), 7}}, QString(),
                QStringLiteral("n"), QStringLiteral("7"), true},
        ArgCase{"boolAsText", QVariantMap{{QStringLiteral("b"), true}}, QString(),
                QStringLiteral("b"), QStringLiteral("true"), true},
        ArgCase{"mapAsJson",
                QVariantMap{{QStringLiteral("m"), QVariantMap{{QStringLiteral("k"), 1}}}},
                QString(), QStringLiteral("m"), QStringLiteral("{\"k\":1}"), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RouteArgsTyped, WrongTypesThrowAndAbsentOnesAreNone)
{
    const RouteArgs args(QVariantMap{{QStringLiteral("tokens"), QStringLiteral("nope")},
                                     {QStringLiteral("list"), QVariantList{QVariantMap{}, 3}},
                                     {QStringLiteral("good"), QVariantList{QVariantMap{}}},
                                     {QStringLiteral("n"), QStringLiteral("abc")}});
    EXPECT_THROW(args.listOfMaps(QStringLiteral("tokens")), RouteArgumentError);
    // One element of the wrong type spoils the list: the first is a map, but the second is the
    // number 3.
    EXPECT_THROW(args.listOfMaps(QStringLiteral("list")), RouteArgumentError);
    EXPECT_THROW(args.map(QStringLiteral("tokens")), RouteArgumentError);
    EXPECT_EQ(args.listOfMaps(QStringLiteral("good"))->size(), 1);
    // An absent key gives an empty result and does not throw, so callers can tell a missing
    // argument from a malformed one.
    EXPECT_FALSE(args.listOfMaps(QStringLiteral("absent")));
    // Text that is not a number also counts as none here, unlike the wrong types above, which
    // throw.
    EXPECT_FALSE(args.wholeNumber(QStringLiteral("n")));
    EXPECT_THROW(args.value<std::function<void()>>(QStringLiteral("tokens")), RouteArgumentError);
}

} // namespace

Q_DECLARE_METATYPE(std::function<void()>)

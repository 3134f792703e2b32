#include <QTest>

#include <gtest/gtest.h>

#include "app/shell/gotoroute.h"
#include "app/shell/homepage.h"
#include "app/shell/routepages.h"
#include "tests/app/shell/shellfixture.h"

namespace {

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;

QStringList shellStack(const AppRootFixture &f)
{
    QStringList out;
    if (auto *shell = f.root->router()->shellNavigator())
        for (auto *r : shell->routes()) {
            if (auto *page = qobject_cast<RoutePage *>(r->page()))
                out << page->routeName();
            else if (qobject_cast<HomePage *>(r->page()))
                out << QStringLiteral("home");
            else
                out << r->page()->objectName();
        }
    return out;
}

struct Unrouted {
    QString name;
    QVariantMap params;
    bool replace = false;
};

class GoToRoute : public ::testing::Test {
protected:
    RoutePage *top() const { return qobject_cast<RoutePage *>(f.topPage()); }
    void go(const QString &name, QVariantMap params = {}, GoToRouteOptions o = {})
    {
        goToRoute(f.topPage(), name, std::move(params), o);
        processEvents();
    }

    AppRootFixture f;
    std::vector<Unrouted> unrouted;
};

struct SpellingCase {
    const char *label;
    QString name;
    QVariantMap params;
    QString route;
    QVariantMap expectedArgs; // the entries the page must receive
};

class GoToRouteSpellings : public GoToRoute, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(GoToRouteSpellings, OpenTheRouteWithItsParams)
{
    const SpellingCase &c = GetParam();
    go(c.name, c.params);
    ASSERT_NE(top(), nullptr) << "no route page for " << c.name.toStdString();
    EXPECT_EQ(top()->routeName(), c.route);
    for (auto it = c.expectedArgs.cbegin(); it != c.expectedArgs.cend(); ++it)
        EXPECT_EQ(top()->arguments().value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(shellStack(f), (QStringList{QStringLiteral("home"), c.route}));
    EXPECT_TRUE(unrouted.empty());
}

const QVariantMap kVip{{QStringLiteral("type"), QStringLiteral("vip")}};
const QVariantMap kRegular{{QStringLiteral("type"), QStringLiteral("regular")}};

INSTANTIATE_TEST_SUITE_P(
    Table, GoToRouteSpellings,
    ::testing::Values(
        SpellingCase{"nodesDashVip", QStringLiteral("nodes-vip"), {}, QStringLiteral("nodes"),
                     {{QStringLiteral("type"), QStringLiteral("vip")}, {QStringLiteral("tier"), 2}}},
        SpellingCase{"nodesVipKeepsCallerParams", QStringLiteral("nodesVip"), kRegular, QStringLiteral("nodes"),
                     {{QStringLiteral("type"), QStringLiteral("regular")}, {QStringLiteral("tier"), 1}}},
        SpellingCase{"nodesregular", QStringLiteral("nodesregular"), {}, QStringLiteral("nodes"),
                     {{QStringLiteral("tier"), 1}}},
        SpellingCase{"storeVip", QStringLiteral("store-vip"), {}, QStringLiteral("store"), kVip},
        SpellingCase{"accountManage", QStringLiteral("account-manage"), {}, QStringLiteral("accountManage"), {}},
        SpellingCase{"planUpgrade", QStringLiteral("planupgrade"), {}, QStringLiteral("planUpgrade"), {}},
        SpellingCase{"shareHistory", QStringLiteral("share-history"), {}, QStringLiteral("shareHistory"), {}},
        SpellingCase{"topSites", QStringLiteral("top-sites"), {}, QStringLiteral("topSites"), {}},
        SpellingCase{"plainNameWithParams", QStringLiteral("faq"),
                     {{QStringLiteral("title"), QStringLiteral("Help")}}, QStringLiteral("faq"),
                     {{QStringLiteral("title"), QStringLiteral("Help")}}}),
    [](const ::testing::TestParamInfo<SpellingCase> &i) { return std::string(i.param.label); });

TEST_F(GoToRoute, PushReplaceAndGoShapeTheStack)
{
    go(QStringLiteral("store"));
    go(QStringLiteral("setting"));
    EXPECT_EQ(shellStack(f), (QStringList{QStringLiteral("home"), QStringLiteral("store"), QStringLiteral("setting")}));
    GoToRouteOptions replace;
    replace.replace = true;
    go(QStringLiteral("about"), {}, replace);
    EXPECT_EQ(shellStack(f), (QStringList{QStringLiteral("home"), QStringLiteral("store"), QStringLiteral("about")}));
    GoToRouteOptions goTo;
    goTo.go = true;
    go(QStringLiteral("faq"), {}, goTo);
    EXPECT_EQ(shellStack(f), (QStringList{QStringLiteral("home"), QStringLiteral("faq")}));
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq"));
}

TEST_F(GoToRoute, HomeAlwaysGoesEvenWhenAskedToReplace)
{
    go(QStringLiteral("store"));
    go(QStringLiteral("setting"));
    GoToRouteOptions replace;
    replace.replace = true;
    go(QStringLiteral("home"), {}, replace);
    EXPECT_EQ(shellStack(f), QStringList{QStringLiteral("home")});
    EXPECT_EQ(f.router().location(), QStringLiteral("/"));
}

TEST_F(GoToRoute, AnAbsentOrRemovedContextDoesNothing)
{
    goToRoute(nullptr, QStringLiteral("store"));
    go(QStringLiteral("store"));
    QPointer<corvalen::toolkit::Page> store = f.topPage();
    f.router().pop();
    processEvents();
    ASSERT_TRUE(store.isNull() || !store->mounted());
    if (store)
        goToRoute(store, QStringLiteral("setting"));
    processEvents();
    EXPECT_EQ(shellStack(f), QStringList{QStringLiteral("home")});
    EXPECT_TRUE(unrouted.empty());
}

} // namespace

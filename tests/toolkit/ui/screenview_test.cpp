// The screen observer: which navigator moves count as a new screen view.
#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/screenviewobserver.h"

using namespace corvalen::toolkit;

namespace screenview_test {

// The kind defaults to a page, so a call that gives only a name describes an ordinary named page.
RouteOptions named(const QString &name, RouteKind kind = RouteKind::Page)
{
    RouteOptions o;
    o.name = name;
    o.kind = kind;
    return o;
}

class ScreenViewTest : public ::testing::Test {
protected:
    ScreenViewTest()
    {
        m_nav.resize(420, 720);
        m_nav.addObserver(&m_observer);
    }

    // Declaration order matters: members go in reverse, so the navigator is destroyed before the
    // observer it was given, and the observer before the list its callback appends to.
    QStringList m_views;
    ScreenViewObserver m_observer{[this](const QString &name) { m_views.append(name); }};
    Navigator m_nav;
};

// Replacing "store" reports "faq" alone, not the "home" beneath it; popping "faq" then uncovers
// "home", which is reported a second time.
TEST_F(ScreenViewTest, PagesCountWhenPushedReplacedOrUncovered)
{
    m_nav.pushRoute(new Page, named(QStringLiteral("home")));
    m_nav.pushRoute(new Page, named(QStringLiteral("store")));
    m_nav.replaceTop(new Page, named(QStringLiteral("faq")));
    ASSERT_TRUE(m_nav.pop());
    EXPECT_EQ(m_views, (QStringList{QStringLiteral("home"), QStringLiteral("store"),
                                    QStringLiteral("faq"), QStringLiteral("home")}));
}

struct CoverRow {
    // Becomes the test's suffix, where GoogleTest takes only letters, digits and underscores.
    const char *name;
    RouteKind kind;
    QString routeName;
};

class ScreenViewCover : public ScreenViewTest, public ::testing::WithParamInterface<CoverRow> {};

// Neither showing nor closing the route above "home" is a view: it is no page, or it has
// no name to report.
TEST_P(ScreenViewCover, TheCoveringRouteIsNoView)
{
    m_nav.pushRoute(new Page, named(QStringLiteral("home")));
    // Drops the view from pushing "home", so what is left comes from the covering route alone.
    m_views.clear();
    m_nav.pushRoute(new Page, named(GetParam().routeName, GetParam().kind));
    ASSERT_TRUE(m_nav.pop());
    // Only the unnamed page expects "home" again after the pop; under a dialog, sheet or overlay
    // the page never counted as left, so the list stays empty.
    const bool uncoveredByAPage = GetParam().kind == RouteKind::Page;
    EXPECT_EQ(m_views, uncoveredByAPage ? QStringList{QStringLiteral("home")} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenViewCover,
    ::testing::Values(CoverRow{"Dialog", RouteKind::Dialog, QStringLiteral("confirm")},
                      CoverRow{"BottomSheet", RouteKind::BottomSheet, QStringLiteral("sheet")},
                      CoverRow{"Overlay", RouteKind::Overlay, QStringLiteral("tour")},
                      CoverRow{"UnnamedPage", RouteKind::Page, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace screenview_test

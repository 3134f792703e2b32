// Link opening against the host's URL launcher (its plugin over a recording source): what
// launches, what becomes an in-app route, and what the analytics event says.
#include <gtest/gtest.h>

#include "app/ui/linkopening.h"
#include "tests/app/shell/launcherfixture.h"
#include "toolkit/ui/navigator.h"

namespace linkopening_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// Sends links through openLink and launchUrlWithEvent and compares three outcomes: the addresses
// that reached the recording launcher, the names on the shell's route stack and the analytics
// events. open() builds the app root, waits for the link to be handled and lets the event loop
// settle, so the stack can be read right after it. Links that pass the scheme rule go to the
// launcher, route names go to the shell, and what is neither changes nothing. The tables cover
// route forms, ports and schemes, while the single tests cover failures, placeholders and a host
// without a launcher.
class LinkOpening : public LauncherFixture {
protected:
    bool open(const QString &link, QVariantMap eventParams = {},
              std::optional<QString> type = std::nullopt)
    {
        // A route name needs a shell to open in, so the root is built before the link is handled.
        app();
        const bool launched =
            runTask(openLink(link, false, std::move(eventParams), std::move(type))).value_or(false);
        processEvents();
        return launched;
    }

    QVariantMap onlyEvent(const QString &name)
    {
        const auto events = eventsNamed(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one; the empty map covers the missing event.
        EXPECT_EQ(events.size(), 1u) << name.toStdString();
        return events.empty() ? QVariantMap() : events.front().parameters;
    }
};

class LinkOpeningRouteNames : public LinkOpening,
                              public ::testing::WithParamInterface<const char *> {};

TEST_P(LinkOpeningRouteNames, OpenTheRouteAndLaunchNothing)
{
    // False means that nothing was launched, not that the link was ignored: the store page is on
    // the stack.
    EXPECT_FALSE(open(QString::fromLatin1(GetParam())));
    EXPECT_EQ(shellStack(), (QStringList{QStringLiteral("home"), QStringLiteral("store")}));
    EXPECT_TRUE(m_launcher->launched.isEmpty());
    EXPECT_TRUE(eventsNamed(QStringLiteral("launch_url")).empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, LinkOpeningRouteNames, ::testing::Values("#store", "store"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // Test names may hold letters, digits and underscores, so the # has
                             // to be spelled out.
                             return i.param[0] == '#' ? std::string("hashStore")
                                                      : std::string("bareStore");
                         });

TEST_F(LinkOpening, AWebLinkLaunchesAndLogsNeitherQueryNorFragment)
{
    EXPECT_TRUE(open(QStringLiteral("https://h.test:8443/p?q#f")));
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://h.test:8443/p?q#f")});
    // The launcher gets the whole address, while the event stops after the path; port 8443 is
    // kept, as it is not the scheme's usual one.
    EXPECT_EQ(onlyEvent(QStringLiteral("launch_url")),
              (QVariantMap{{QStringLiteral("url"), QStringLiteral("https://h.test:8443/p")}}));
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
}

struct PortCase {
    const char *label;
    const char *link;
    const char *logged;
};

class LinkOpeningPorts : public LinkOpening, public ::testing::WithParamInterface<PortCase> {};

TEST_P(LinkOpeningPorts, TheUsualPortsAreLeftOut)
{
    EXPECT_TRUE(runTask(launchUrlWithEvent(QString::fromLatin1(GetParam().link))).value_or(false));
    EXPECT_EQ(onlyEvent(QStringLiteral("launch_url")).value(QStringLiteral("url")),
              QVariant(QString::fromLatin1(GetParam().logged)));
}

// 443 on https, 80 on http and 0 are dropped, and 8080 stays. The host is logged in lower case,
// %20 stays encoded, and an address without a path gains no slash.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkOpeningPorts,
    ::testing::Values(PortCase{"port443", "https://h.test:443/a/b?x=1", "https://h.test/a/b"},
                      PortCase{"port80", "http://h.test:80/a", "http://h.test/a"},
                      PortCase{"port0", "https://h.test:0/a", "https://h.test/a"},
                      PortCase{"noPort", "https://H.Test/a%20b", "https://h.test/a%20b"},
                      PortCase{"port8080", "http://h.test:8080", "http://h.test:8080"}),
    [](const ::testing::TestParamInfo<PortCase> &i) { return std::string(i.param.label); });

TEST_F(LinkOpening, EventParamsWinAndAnEmptyTypeLogsNothing)
{
    const QVariantMap extra{{QStringLiteral("url"), QStringLiteral("given")},
                            {QStringLiteral("from"), QStringLiteral("menu")}};
    EXPECT_TRUE(
        open(QStringLiteral("https://h.test/a"), extra, QStringLiteral("launch_url_home_notice")));
    // The whole map is compared: the caller's url replaces the one taken from the link, and
    // nothing is added beside it.
    EXPECT_EQ(onlyEvent(QStringLiteral("launch_url_home_notice")), extra);

    // Counting the events whatever their name also catches one logged under an empty name. Leaving
    // the type out logs launch_url; giving an empty one logs nothing.
    const size_t before = m_analytics->events.size();
    EXPECT_TRUE(open(QStringLiteral("https://h.test/b"), {}, QString()));
    EXPECT_EQ(m_analytics->events.size(), before);
    EXPECT_EQ(launched(), (QStringList{QStringLiteral("https://h.test/a"),
                                       QStringLiteral("https://h.test/b")}));
}

struct SchemeCase {
    const char *label;
    const char *link;
    bool listTg;
    bool opens;
};

class LinkOpeningSchemes : public LinkOpening, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(LinkOpeningSchemes, OnlyTheRuleSchemesOpen)
{
    const SchemeCase &c = GetParam();
    if (c.listTg)
        corvalen::platform::Settings::instance().setForTesting("launchable_schemes",
                                                               Json::array({"tg"}));
    const QString link = QString::fromLatin1(c.link);
    EXPECT_EQ(isLaunchableUrl(QUrl(link)), c.opens);
    // The fallback is the opposite of the expected answer, so a task that does not finish fails in
    // both directions.
    EXPECT_EQ(runTask(canOpenLink(link)).value_or(!c.opens), c.opens);
    EXPECT_EQ(open(link), c.opens);
    EXPECT_EQ(launched(), c.opens ? QStringList{QUrl(link).toString()} : QStringList{});
    // What is no launchable link and no route name changes nothing in the app.
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
}

// The two tg rows share a link and differ in the setting alone. The corvalen row ends in the name
// of a route, yet the stack stays at home.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkOpeningSchemes,
    ::testing::Values(SchemeCase{"https", "https://h.test/", false, true},
                      SchemeCase{"mailto", "mailto:help@h.test", false, true},
                      SchemeCase{"file", "file:///etc/hosts", false, false},
                      SchemeCase{"javascript", "javascript:alert(1)", false, false},
                      SchemeCase{"ownScheme", "corvalen://open/store", false, false},
                      SchemeCase{"tgUnlisted", "tg://resolve?domain=corvalen", false, false},
                      SchemeCase{"tgListed", "tg://resolve?domain=corvalen", true, true}),
    [](const ::testing::TestParamInfo<SchemeCase> &i) { return std::string(i.param.label); });

// What the rule refuses is never launched, and so never logged as launched.
TEST_F(LinkOpening, ARefusedLinkIsNeitherLaunchedNorLogged)
{
    app();
    for (const char *link : {"file:///etc/passwd", "data:text/html,hi", "javascript:alert(1)",
                             "corvalen://open/store"}) {
        EXPECT_FALSE(runTask(launchUrlWithEvent(QString::fromLatin1(link))).value_or(true)) << link;
        // The second call names its own event, so a refused link must stay unlogged under that
        // name too.
        EXPECT_FALSE(runTask(launchUrlWithEvent(QString::fromLatin1(link), false, {},
                                                QStringLiteral("launch_url_ad")))
                         .value_or(true))
            << link;
    }
    processEvents();
    EXPECT_TRUE(m_launcher->launched.isEmpty());
    EXPECT_TRUE(eventsNamed(QStringLiteral("launch_url")).empty());
    EXPECT_TRUE(eventsNamed(QStringLiteral("launch_url_ad")).empty());
}

TEST_F(LinkOpening, AFailedLaunchStillCountsAsLaunchedAndDoesNotFallBack)
{
    m_launcher->succeed = false;
    EXPECT_FALSE(runTask(launchUrlWithEvent(QStringLiteral("https://h.test/x"))).value_or(true));
    // openLink answers true where launchUrlWithEvent answered false: it reports that the link was
    // taken as a launch, not that the launch worked. The path ends in a route name, so a fallback
    // to routes would show on the stack.
    EXPECT_TRUE(open(QStringLiteral("https://h.test/store")));
    EXPECT_EQ(m_launcher->launched.size(), 2);
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
    EXPECT_EQ(eventsNamed(QStringLiteral("launch_url")).size(), 2u);
}

// Nothing on the computer opens the link (no browser): the user is told, and the address is
// noted for the pages that hand it to the user.
TEST_F(LinkOpening, AFailedLaunchIsToldInASnackBar)
{
    // The failures live in a singleton that outlasts the test, so they are cleared here and again
    // at the end.
    LaunchFailures::instance().clearForTesting();
    m_launcher->succeed = false;
    app();
    QStringList noted;
    // watch is declared after the list and destroyed before it, which cuts the connection while
    // noted still exists.
    QObject watch;
    QObject::connect(&LaunchFailures::instance(), &LaunchFailures::failed, &watch,
                     [&](const QString &address) { noted << address; });
    EXPECT_TRUE(open(QStringLiteral("https://pay.test/order/7")));
    EXPECT_EQ(noted, QStringList{QStringLiteral("https://pay.test/order/7")});
    EXPECT_TRUE(LaunchFailures::instance().hasFailed(QStringLiteral("https://pay.test/order/7")));
    auto *bars = corvalen::toolkit::Navigator::of(app().root->rootNavigator(), true)->snackBars();
    EXPECT_EQ(bars->currentText(),
              QStringLiteral("No application on this computer could open the link."));

    m_launcher->succeed = true;
    // The earlier message is hidden first; otherwise its text could still stand and be taken for
    // one from the second launch.
    bars->hideMessage();
    EXPECT_TRUE(open(QStringLiteral("https://h.test/fine")));
    EXPECT_EQ(bars->currentText(), QString()) << "a launch that worked says nothing";
    EXPECT_EQ(noted.size(), 1);
    LaunchFailures::instance().clearForTesting();
}

TEST_F(LinkOpening, PlaceholdersAreFilledUnlessTheCallerDidSo)
{
    EXPECT_TRUE(open(QStringLiteral("https://h.test/{{lang}}/{{platform}}")));
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://h.test/en/macos")});
    // Already filled: the braces are part of the address.
    EXPECT_TRUE(runTask(openLink(QStringLiteral("https://h.test/{{lang}}"), true)).value_or(false));
    ASSERT_EQ(m_launcher->launched.size(), 2);
    // path() gives the decoded form, so the braces compare as typed even where the full address
    // shows them encoded.
    EXPECT_EQ(m_launcher->launched.last().path(), QStringLiteral("/{{lang}}"));
}

TEST_F(LinkOpening, EmptyLinksAndAMissingLauncherOpenNothing)
{
    EXPECT_FALSE(open(QString()));
    EXPECT_FALSE(runTask(canOpenLink(QString())).value_or(true));
    EXPECT_FALSE(runTask(launchUrlWithEvent(QString())).value_or(true));
    EXPECT_TRUE(m_analytics->events.empty() || eventsNamed(QStringLiteral("launch_url")).empty());

    // With the handler gone, nobody answers the channel, which stands for a host with no launcher.
    // Unlike a launch that failed, this makes openLink return false.
    m_launcherChannel.setMethodCallHandler({});
    EXPECT_FALSE(runTask(canOpenLink(QStringLiteral("https://h.test/"))).value_or(true));
    EXPECT_FALSE(open(QStringLiteral("https://h.test/")));
    EXPECT_TRUE(m_launcher->launched.isEmpty());
    EXPECT_EQ(shellStack(), QStringList{QStringLiteral("home")});
}

} // namespace linkopening_test

// The ads loader against the demo service: records filed per region, the kinds it drops,
// links pointed at the content proxy, and when the next fetch is due.
#include <QDateTime>

#include <gtest/gtest.h>

#include "app/content/state/adselection.h"
#include "app/content/state/contenthooks.h"
#include "tests/app/service/api_env.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace adload_test {

// Reads back the titles filed under one region, so that a test can compare plain lists. The ads
// get there through loadAds, run against a demo service on a local port; a repeated load fetches
// again only when the server's stamp or the age of the ads makes it due. The stored ads outlive a
// single test, so the fixture clears them both before and after each one.
QStringList adTitles(const QString &region)
{
    QStringList out;
    for (const auto &record : adsForRegion(region))
        out.append(QString::fromStdString((*record)["title"].get<std::string>()));
    return out;
}

class AdLoading : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        resetAdsForTesting();
        // Replaces the content loaders with an empty set, so that a test starts loads only by its
        // own calls.
        setContentLoaders({});
        // Port 0 lets the system pick a free port. The result is asserted because the base URL
        // used next depends on it.
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
    }
    void TearDown() override
    {
        resetAdsForTesting();
        ApiEnv::TearDown();
    }
    // An empty task result also counts as false, so false alone does not tell "not due" from
    // "failed".
    bool load(const QString &language) { return runTask(loadAds(language)).value_or(false); }
    // Plays the server's part by storing a last-modified stamp for "ads", in milliseconds since
    // the epoch and written as text.
    void stampAds(const QDateTime &when)
    {
        m_client->storeLastModified(
            Json{{"ads", QString::number(when.toMSecsSinceEpoch()).toStdString()}});
    }

    demo::DemoService m_demo;
};

} // namespace adload_test

using namespace adload_test;

TEST_F(AdLoading, FilesTheDemoAdsPerRegionWithoutTheAdNetworkOne)
{
    ASSERT_TRUE(load(QStringLiteral("en")));
    EXPECT_EQ(adTitles(QStringLiteral("home_footer")),
              (QStringList{QStringLiteral("Go Premium"), QStringLiteral("Invite friends"),
                           QStringLiteral("Tip")}));
    const auto footer = adsForRegion(QStringLiteral("home_footer"));
    const auto connect = adsForRegion(QStringLiteral("connect"));
    ASSERT_FALSE(connect.isEmpty());
    // Compares addresses, not contents: an equal copy filed under the second region would fail
    // here.
    EXPECT_EQ(footer[0].get(), connect[0].get()) << "one record in both regions";
    const QString media =
        QString::fromStdString((*footer[0])["field_remote_media"].get<std::string>());
    EXPECT_EQ(media, m_demo.baseUrl() + QStringLiteral("/proxy/web-content/ad-premium.png"));
    EXPECT_EQ((*footer[0])["field_frequency"], 2);
    for (const auto &record : footer)
        EXPECT_NE((*record)["field_type"], "admob");
}

TEST_F(AdLoading, TheServersStampDecidesWhenItGivesOne)
{
    ASSERT_TRUE(load(QStringLiteral("en")));
    EXPECT_FALSE(load(QStringLiteral("en"))) << "younger than six hours, no stamp";
    // The ads were fetched a moment ago, so a stamp 3600 seconds back is older than they are,
    // while the later one, 60 seconds ahead, is newer and makes a fetch due at once.
    stampAds(QDateTime::currentDateTime().addSecs(-3600));
    EXPECT_FALSE(load(QStringLiteral("en"))) << "fetched after the stamp";
    stampAds(QDateTime::currentDateTime().addSecs(60));
    EXPECT_TRUE(load(QStringLiteral("en"))) << "a newer stamp does not wait for the age";
}

TEST_F(AdLoading, AnotherLanguageIsFollowedByTheCurrentOneAndAFailureKeepsTheAds)
{
    EXPECT_TRUE(load(QStringLiteral("zh_hans"))) << "the current language followed";
    ASSERT_TRUE(adsByLanguage().contains(QStringLiteral("zh_hans")));
    EXPECT_EQ(
        adsByLanguage()[QStringLiteral("zh_hans")].lists[QStringLiteral("home_footer")].size(), 3);
    // adsForRegion takes no language, so this reads the current language's ads, which the single
    // load above must have brought in as well.
    EXPECT_EQ(adTitles(QStringLiteral("home_footer")).size(), 3);

    // Nothing is expected to listen on this port, so the request fails. The newer stamp is needed
    // too: without it the load would return false for not being due, and no failure would be
    // tested.
    useHost(QStringLiteral("http://127.0.0.1:9"));
    stampAds(QDateTime::currentDateTime().addSecs(60));
    EXPECT_FALSE(load(QStringLiteral("en")));
    EXPECT_EQ(adTitles(QStringLiteral("home_footer")).size(), 3) << "the stored ads stay";
    // The mark for a running fetch has to be gone after a failure as well.
    EXPECT_FALSE(m_client->isFetchInProgress(QStringLiteral("ads")));
}

// Ad records per region, the audience, the per-region counters and the weighted rotation,
// with the pictures the picks fetch ahead from a local server.
#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QImage>

#include <gtest/gtest.h>

#include "app/content/state/adselection.h"
#include "app/content/state/imageloader.h"
#include "app/foundation/buildvalues.h"
#include "app/shell/routes.h"
#include "tests/support/runtask.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;

namespace adselection_test {

const QString kRegion = QStringLiteral("home_footer");

// The weight is taken as Json so that a test can hand over a number, text or null. Region and
// target are raw text with "|" between their entries.
Json adRecord(const char *title, Json weight, const char *region = "home_footer",
              const char *target = "free")
{
    return Json{{"nid", title},
                {"title", title},
                {"field_type", "text"},
                {"body", "<p>b</p>"},
                {"field_region", region},
                {"field_target", target},
                {"field_frequency", std::move(weight)}};
}

QStringList titlesOf(const QList<AdRecordPtr> &records)
{
    QStringList out;
    for (const auto &r : records)
        out.append(QString::fromStdString((*r)["title"].get<std::string>()));
    return out;
}

// One show of the region: the pick's title, then the show begins and ends.
QString showOnce(const QString &region)
{
    // The pick leaves the counter where it is; beginRegionShow moves it on by one. Begin and end
    // must stay paired, because a region with an open show refuses the next plain pick and this
    // helper would then return "-".
    const auto pick = pickAdForRegion(region);
    if (!pick)
        return QStringLiteral("-");
    beginRegionShow(region);
    endRegionShow(region);
    return pick->title();
}

class Selection : public ::testing::Test {
protected:
    // Records and counters are reached through free functions, outside the fixture, so they
    // outlive a test. Resetting on both sides keeps what one test filed or counted out of the
    // next.
    void SetUp() override { resetAdsForTesting(); }
    void TearDown() override { resetAdsForTesting(); }
};

} // namespace adselection_test

using namespace adselection_test;

// Weights 2, 1 and 3 add up to 6. Counts 0 and 1 give A, count 2 gives B, 3 to 5 give C, and
// counts 6 and 7 are 0 and 1 again, hence AABCCCAA. B's weight is text and counts as the number 1.
TEST_F(Selection, WeightsTwoOneThreeRotateAsConsecutiveShowsAndWrapAfterTheTotal)
{
    fileAdRecords(currentLanguage(), {adRecord("A", 2), adRecord("B", "1"), adRecord("C", 3)});
    QStringList shown;
    for (int i = 0; i < 8; ++i)
        shown.append(showOnce(kRegion));
    EXPECT_EQ(shown.join(QString()), QStringLiteral("AABCCCAA"));
    // Eight shows have begun so far, and five more bring the counter to 13. The pick reads the
    // counter before its own show raises it, so the show checked next is chosen at 13.
    while (regionRotation(kRegion) < 13)
        showOnce(kRegion);
    EXPECT_EQ(showOnce(kRegion), QStringLiteral("A")) << "13 modulo 6 is 1";
    EXPECT_EQ(activeRegionShows(kRegion), 0);
}

struct StepCase {
    const char *name;
    qint64 count;
    int chosen;
    // The index that count + 1 would choose. It equals chosen while the same ad still has shows
    // left in its turn.
    int next;
};

class RotationStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(RotationStep, ChoosesByRunningTotalsAndNamesTheNextPicture)
{
    const AdRotationStep step = rotateAdWeights({2, 1, 3}, GetParam().count);
    EXPECT_EQ(step.chosen, GetParam().chosen);
    EXPECT_EQ(step.next, GetParam().next);
}

// The running totals are 2, 3 and 6, and the chosen index is the first whose total exceeds count
// modulo 6. Count 5 is the last show of index 2, so next wraps to index 0; count 13 behaves like
// count 1.
INSTANTIATE_TEST_SUITE_P(Table, RotationStep,
                         ::testing::Values(StepCase{"countZeroOnlyA", 0, 0, 0},
                                           StepCase{"countOneAThenB", 1, 0, 1},
                                           StepCase{"countTwoBThenC", 2, 1, 2},
                                           StepCase{"countFiveCThenA", 5, 2, 0},
                                           StepCase{"countThirteenWraps", 13, 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

struct WeightCase {
    const char *name;
    // Null stands for a record without the field: the test then erases the key and does not send a
    // JSON null.
    Json raw;
    qint64 weight;
};

class AdWeight : public ::testing::TestWithParam<WeightCase> {};

TEST_P(AdWeight, IsAWholeNumberOfAtLeastOne)
{
    Json raw = adRecord("A", GetParam().raw);
    if (GetParam().raw.is_null())
        raw.erase("field_frequency");
    const auto record = normaliseAdRecord(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["field_frequency"], GetParam().weight);
}

INSTANTIATE_TEST_SUITE_P(Table, AdWeight,
                         ::testing::Values(WeightCase{"text", "4", 4}, WeightCase{"number", 3, 3},
                                           WeightCase{"zero", 0, 1},
                                           WeightCase{"negative", "-2", 1},
                                           WeightCase{"fraction", "1.5", 1},
                                           WeightCase{"word", "two", 1},
                                           WeightCase{"missing", nullptr, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AdNormalising, OnlyImageAndTextKindsStayAndValuesTakeTheirShape)
{
    for (const char *kind : {"admob", "video", ""}) {
        Json raw = adRecord("A", 1);
        raw["field_type"] = kind;
        EXPECT_FALSE(normaliseAdRecord(raw)) << kind;
    }
    // One raw record carries several odd values at once: tags and an entity in the title, an empty
    // entry between two bars in the region, and a repeated target. The empty region survives as an
    // entry of its own, while the repeated target is kept once.
    Json raw = adRecord("<b>Big</b> &amp; bold", 1, "home_footer||connect", "free|free");
    raw["field_type"] = "image";
    // Times arrive as text and leave as numbers; a negative one is raised to 0, so -3 becomes 0
    // and 5 stays 5.
    raw["field_display_time"] = "-3";
    raw["field_auto_dismiss_time"] = "5";
    raw["field_extra_config"] = "[1, 2]";
    raw["field_behavior"] = "anchor|cover";
    const auto record = normaliseAdRecord(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["title"], "Big & bold");
    EXPECT_EQ((*record)["field_region"], Json::array({"home_footer", "", "connect"}));
    EXPECT_EQ((*record)["field_target"], Json::array({"free"}));
    EXPECT_EQ((*record)["field_behavior"], Json::array({"anchor", "cover"}));
    EXPECT_EQ((*record)["field_display_time"], 0);
    EXPECT_EQ((*record)["field_auto_dismiss_time"], 5);
    EXPECT_EQ((*record)["field_extra_config"], Json::object()) << "a list is no settings object";
    raw["field_extra_config"] = R"({"k": 1})";
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the initializer would otherwise split the macro argument.
    EXPECT_EQ((*normaliseAdRecord(raw))["field_extra_config"], (Json{{"k", 1}}));
}

TEST_F(Selection, ARecordOfTwoRegionsIsOneSharedObject)
{
    fileAdRecords(currentLanguage(),
                  {adRecord("A", 1, "home_footer|connect"), adRecord("X", 1, "connect")});
    const auto footer = adsForRegion(kRegion);
    const auto connect = adsForRegion(QStringLiteral("connect"));
    ASSERT_EQ(footer.size(), 1);
    EXPECT_EQ(titlesOf(connect), (QStringList{QStringLiteral("A"), QStringLiteral("X")}));
    (*footer[0])["field_type"] = "image";
    // The write above went through the footer's list. Both lists point to the same record, so a
    // change made for one region is seen by the other without filing again.
    EXPECT_EQ((*connect[0])["field_type"], "image");
    EXPECT_EQ(adsByLanguage()[currentLanguage()].order,
              (QStringList{kRegion, QStringLiteral("connect")}));
}

// What the rotation reads of a record is the record as it is at the pick: its audience
// and weight changed through one region hold in the other region's picks.
TEST_F(Selection, APickReadsTheSharedRecordAsItIsNow)
{
    fileAdRecords(currentLanguage(),
                  {adRecord("A", 1, "home_footer|connect"), adRecord("B", 1, "connect")});
    const QString connect = QStringLiteral("connect");
    ASSERT_EQ(pickAdForRegion(connect)->title(), QStringLiteral("A"));

    // A no longer reaches a free user: the other region's pick passes over it.
    (*adsForRegion(kRegion)[0])["field_target"] = Json::array({"vip"});
    EXPECT_EQ(pickAdForRegion(connect)->title(), QStringLiteral("B"));
    EXPECT_FALSE(pickAdForRegion(kRegion)) << "nothing in the footer reaches the user now";

    // Back for everyone, with the weight 3: it takes the first three shows of the cycle.
    (*adRecordIn(currentLanguage(), connect, QStringLiteral("A")))["field_target"] =
        Json::array({"free"});
    (*adRecordIn(currentLanguage(), connect, QStringLiteral("A")))["field_frequency"] = 3;
    // The picks above began no show, so the cycle starts at count 0: with weights 3 and 1, counts
    // 0 to 2 give A and count 3 gives B.
    QStringList shown;
    for (int i = 0; i < 4; ++i)
        shown << showOnce(connect);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("A"),
                                  QStringLiteral("B")}));
}

struct AudienceCase {
    const char *name;
    const char *target;
    bool admin;
    const char *type;
    bool shown;
};

class AdAudienceRule : public ::testing::TestWithParam<AudienceCase> {};

TEST_P(AdAudienceRule, FollowsTheTargetSet)
{
    const auto record = normaliseAdRecord(adRecord("A", 1, "r", GetParam().target));
    ASSERT_TRUE(record);
    EXPECT_EQ(isAdTargeted(*record, GetParam().admin, QString::fromLatin1(GetParam().type)),
              GetParam().shown);
}

// User types form a list of which one must match. The admin entry adds a condition and is no type
// itself: "admin|free" needs an admin who is free, and "admin" alone reaches nobody. With
// admin_exclude an admin is turned away even when the type matches.
INSTANTIATE_TEST_SUITE_P(
    Table, AdAudienceRule,
    ::testing::Values(AudienceCase{"emptyReachesNoOne", "", false, "free", false},
                      AudienceCase{"listedType", "free|guest", false, "guest", true},
                      AudienceCase{"unlistedType", "free|guest", false, "vip", false},
                      AudienceCase{"adminOfTheType", "admin|free", true, "free", true},
                      AudienceCase{"adminNeeded", "admin|free", false, "free", false},
                      AudienceCase{"adminAloneNobody", "admin", true, "free", false},
                      AudienceCase{"adminExcluded", "admin_exclude|free", true, "free", false},
                      AudienceCase{"nonAdminKept", "admin_exclude|free", false, "free", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Selection, AShowingRegionGivesNoPickUnlessForcedAndAnUntargetedRegionNone)
{
    fileAdRecords(currentLanguage(),
                  {adRecord("A", 1), adRecord("B", 1), adRecord("V", 1, "vip_only", "vip")});
    EXPECT_FALSE(pickAdForRegion(QStringLiteral("vip_only")))
        << "no screen: the user counts as free";
    EXPECT_FALSE(pickAdForRegion(QStringLiteral("missing")));
    beginRegionShow(kRegion);
    EXPECT_TRUE(isRegionShowing(kRegion));
    EXPECT_FALSE(pickAdForRegion(kRegion));
    // The second argument forces a pick past the open show. The counter is already 1 because the
    // show has begun, so with two weights of 1 the pick is B.
    const auto forced = pickAdForRegion(kRegion, true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->title(), QStringLiteral("B")) << "one show has begun";
    endRegionShow(kRegion);
    EXPECT_EQ(pickAdForRegion(kRegion)->title(), QStringLiteral("B"));
    // An end without a begin must leave the number of open shows at 0 and not take it to -1.
    endRegionShow(QStringLiteral("never_begun"));
    EXPECT_EQ(activeRegionShows(QStringLiteral("never_begun")), 0);
}

TEST_F(Selection, AdsOfAnotherLanguageAreNotOffered)
{
    fileAdRecords(QStringLiteral("xx"), {adRecord("A", 1)});
    EXPECT_TRUE(adsForRegion(kRegion).isEmpty());
    fileAdRecords(currentLanguage(), {adRecord("B", 1)});
    fileAdRecords(currentLanguage(), {adRecord("C", 1), adRecord("D", 1, "connect")});
    EXPECT_EQ(titlesOf(adsForRegion(kRegion)), QStringList{QStringLiteral("C")})
        << "a load replaces the language whole";
}

namespace adselection_test {

// Pictures of a local server; the paths it was asked for, in order.
class PictureServer {
public:
    // The route handler keeps this and serves m_png, so the object has to stay at one address
    // while the server listens.
    PictureServer()
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        m_server.route(QStringLiteral("/pic/<arg>"),
                       [this](const QString &name, const QHttpServerRequest &) {
                           asked.append(name);
                           return QHttpServerResponse(QByteArray("image/png"), m_png);
                       });
        // Port 0 asks the system for a free port. listen returns the port it got, or 0 on failure,
        // which the fixture's SetUp checks.
        port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/pic/%2").arg(port).arg(name);
    }

    QStringList asked;
    quint16 port = 0;

private:
    QHttpServer m_server;
    QByteArray m_png;
};

class Precache : public Selection {
protected:
    void SetUp() override
    {
        Selection::SetUp();
        NetworkImageLoader::shared().clear();
        ASSERT_NE(server.port, 0);
        navigator.resize(420, 720);
        // Picks fetch pictures ahead while a navigator is attached. The key refers to a member of
        // the fixture, so TearDown detaches it before that member is destroyed.
        navigatorKey().attach(&navigator);
    }
    void TearDown() override
    {
        navigatorKey().attach(nullptr);
        NetworkImageLoader::shared().clear();
        Selection::TearDown();
    }
    // The title is the last part of the picture's URL, so the server's list of requested names
    // reads as a list of ad titles.
    Json imageAd(const char *title, int weight)
    {
        Json record = adRecord(title, weight);
        record["field_type"] = "image_media";
        record["field_remote_media"] = server.url(QString::fromLatin1(title)).toStdString();
        return record;
    }
    bool cached(const char *title) const
    {
        return NetworkImageLoader::shared().contains(QUrl(server.url(QString::fromLatin1(title))));
    }

    PictureServer server;
    corvalen::toolkit::Navigator navigator;
};

} // namespace adselection_test

TEST_F(Precache, APickFetchesItsPictureAndTheNextOneWhenTheShowMovesOn)
{
    fileAdRecords(currentLanguage(), {imageAd("A", 2), imageAd("B", 1), imageAd("C", 3)});
    ASSERT_EQ(pickAdForRegion(kRegion)->title(), QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([this]() { return cached("A"); }));
    EXPECT_EQ(server.asked, QStringList{QStringLiteral("A")})
        << "count 0: the next show is A again";

    // This show moves the counter to 1. A still has its second show, and count 2 belongs to B, so
    // the pick fetches B's picture ahead; C's turn starts at count 3, too far off to be fetched.
    beginRegionShow(kRegion);
    endRegionShow(kRegion);
    ASSERT_EQ(pickAdForRegion(kRegion)->title(), QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([this]() { return cached("B"); }));
    EXPECT_FALSE(cached("C"));
    EXPECT_FALSE(server.asked.contains(QStringLiteral("C")));
}

TEST_F(Precache, NothingIsFetchedWithoutAScreenOrForATextAd)
{
    fileAdRecords(currentLanguage(), {imageAd("A", 1), adRecord("T", 1, "connect")});
    navigatorKey().attach(nullptr);
    EXPECT_TRUE(pickAdForRegion(kRegion));
    navigatorKey().attach(&navigator);
    EXPECT_TRUE(pickAdForRegion(QStringLiteral("connect")));
    processEvents();
    // A later fetch of A shows the server was reachable all along.
    precacheContentImage(adsForRegion(kRegion).first());
    ASSERT_TRUE(waitUntil([this]() { return cached("A"); }));
    EXPECT_EQ(server.asked, QStringList{QStringLiteral("A")});
}

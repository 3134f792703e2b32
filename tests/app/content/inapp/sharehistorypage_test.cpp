// The points history: how one server entry becomes a row (activity, item, date), the
// order of dated and undated entries, and the page against the demo service: one load per
// opening, the progress bar while it runs, a failed load keeping the list, the account
// prompt without a user, and the page of both brands as grabs under test-artefacts/content.
#include <stdexcept>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/content/sharehistorypage.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/drawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"
#include "tools/demo-service/points.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace sharehistorypage_test {

using Json = nlohmann::ordered_json;

// Reads one entry as the server would send it. Text that does not parse marks the test failed and
// gives an empty object, so the caller can go on without touching a missing value.
Json historyEntry(const char *text)
{
    auto parsed = corvalen::toolkit::parseBoundedJson(text);
    EXPECT_TRUE(parsed.value.has_value()) << text;
    return parsed.value.value_or(Json::object());
}

// A server entry with the activity and item it must give. The activity is a translation key here,
// not the shown text; CellRow has the shown one.
struct EntryRow {
    const char *name;
    const char *entry;
    const char *activity;
    const char *item; // nullptr: no "activityItem"
};

class PointsHistoryEntries : public ::testing::TestWithParam<EntryRow> {};

// A desc of plain text is the item itself, whatever the type. A desc with JSON gives its "name":
// as it stands for a referral, by language for a redeemed plan, where the current language comes
// before "cn". So {"cn":"中文","en":"Week pass"} gives "Week pass", and {"fr":"x"} gives no item. A
// text such as "{name" counts as broken JSON, not as plain text, and gives none either.
TEST_P(PointsHistoryEntries, TypeAndDescriptionGiveTheActivityAndItsItem)
{
    const auto &row = GetParam();
    const QVariantMap entry = pointsHistoryEntryFromJson(historyEntry(row.entry));
    EXPECT_EQ(entry.value(QStringLiteral("activity")).toString(),
              QString::fromLatin1(row.activity));
    // Presence is checked apart from the value: an empty desc gives an item that is the empty
    // text, while an unusable one gives no member at all. toString would be empty for both.
    EXPECT_EQ(entry.contains(QStringLiteral("activityItem")), row.item != nullptr);
    if (row.item) {
        // Read as UTF-8, since the "cn" names are not Latin-1.
        EXPECT_EQ(entry.value(QStringLiteral("activityItem")).toString(),
                  QString::fromUtf8(row.item));
    }
    // The server's members stay.
    EXPECT_EQ(entry.value(QStringLiteral("points")).toInt(), 7);
}

// The language of these tests is English ("en").
INSTANTIATE_TEST_SUITE_P(
    Entries, PointsHistoryEntries,
    ::testing::Values(
        EntryRow{"ReferralName", R"({"type":"referral","desc":"{\"name\":\"amy\"}","points":7})",
                 "history_user_signup", "amy"},
        EntryRow{"PlainTextForAnyType",
                 R"({"type":"adjustment","desc":"Holiday bonus","points":7})",
                 "point_adjustment_desc", "Holiday bonus"},
        EntryRow{"PlainTextOnUnknownType", R"({"type":"bonus","desc":"gift","points":7})",
                 "not_applicable", "gift"},
        EntryRow{"EmptyDescIsAnItem", R"({"type":"referral","desc":"","points":7})",
                 "history_user_signup", ""},
        EntryRow{
            "RedeemCurrentLanguageWins",
            R"({"type":"redeem","desc":"{\"name\":{\"cn\":\"中文\",\"en\":\"Week pass\"}}","points":7})",
            "history_redeem", "Week pass"},
        EntryRow{"RedeemFallsBackToCn",
                 R"({"type":"redeem","desc":"{\"name\":{\"cn\":\"中文\"}}","points":7})",
                 "history_redeem", "中文"},
        EntryRow{"RedeemWithoutEitherLanguage",
                 R"({"type":"redeem","desc":"{\"name\":{\"fr\":\"x\"}}","points":7})",
                 "history_redeem", nullptr},
        EntryRow{"RedeemWithoutName", R"({"type":"redeem","desc":"{\"plan\":\"x\"}","points":7})",
                 "history_redeem", nullptr},
        EntryRow{"RedeemNameNull", R"({"type":"redeem","desc":"{\"name\":null}","points":7})",
                 "history_redeem", nullptr},
        EntryRow{"RefereeBuyJsonHasNoItem",
                 R"({"type":"referee_buy","desc":"{\"name\":\"x\"}","points":7})",
                 "referee_buy_desc", nullptr},
        EntryRow{"MalformedJsonDesc", R"({"type":"referral","desc":"{name","points":7})",
                 "history_user_signup", nullptr},
        EntryRow{"NoDesc", R"({"type":"referral","points":7})", "history_user_signup", nullptr},
        EntryRow{"DescAsObject", R"({"type":"referral","desc":{"name":"bob"},"points":7})",
                 "history_user_signup", "bob"},
        EntryRow{"NoType", R"({"desc":"x","points":7})", "not_applicable", "x"}),
    [](const auto &info) { return std::string(info.param.name); });

// An entry whose desc is valid JSON but has a name of the wrong kind for a redeemed plan.
struct BrokenRedeemRow {
    const char *name;
    const char *entry;
};

class PointsHistoryBrokenRedeem : public ::testing::TestWithParam<BrokenRedeemRow> {};

// A redeemed plan's name that is there but not keyed by language cannot be read: the entry
// is refused (and with it the history load, below).
TEST_P(PointsHistoryBrokenRedeem, IsRefused)
{
    // Differs from a name that is missing or null, which merely leaves the entry without an item.
    // The exception type matters to whoever loads the list and has to turn it into a failed load.
    EXPECT_THROW(pointsHistoryEntryFromJson(historyEntry(GetParam().entry)), std::invalid_argument);
}

// Text, number and list stand for the kinds of name that are not an object with languages as keys.
// The text "plain" would be a good item in a referral and is refused only because the type is
// "redeem".
INSTANTIATE_TEST_SUITE_P(
    Names, PointsHistoryBrokenRedeem,
    ::testing::Values(
        BrokenRedeemRow{"Text", R"({"type":"redeem","desc":"{\"name\":\"plain\"}","points":7})"},
        BrokenRedeemRow{"Number", R"({"type":"redeem","desc":"{\"name\":7}","points":7})"},
        BrokenRedeemRow{"List", R"({"type":"redeem","desc":"{\"name\":[\"a\"]}","points":7})"}),
    [](const auto &info) { return std::string(info.param.name); });

// A server entry and the three cells of its table row, as shown in English.
struct CellRow {
    const char *name;
    const char *entry;
    const char *date;     // nullptr: the "not_applicable" text
    const char *activity; // the English text
    const char *balance;  // nullptr: the "not_applicable" text
};

class PointsHistoryCells : public ::testing::TestWithParam<CellRow> {
protected:
    // The translation store is shared by the whole process, so the language is set before each
    // test; the expected activities are written out in English.
    void SetUp() override { TranslationStore::shared().setLanguage(kLanguageEnglish); }
};

// Takes each entry through both steps, from JSON to the entry's map and from there to its texts,
// as cells depend on what the first step leaves out.
TEST_P(PointsHistoryCells, EachCellHasItsTextOrTheNotApplicableText)
{
    const auto &row = GetParam();
    // The same text stands in for a missing date and for missing points; it is translated only
    // after SetUp has set the language.
    const QString none = translate(QStringLiteral("not_applicable"));
    const QStringList cells =
        pointsHistoryRowTexts(pointsHistoryEntryFromJson(historyEntry(row.entry)));
    // Must end the test when it fails, as the lines below index the list without a check.
    ASSERT_EQ(cells.size(), 3);
    EXPECT_EQ(cells[0], row.date ? QString::fromLatin1(row.date) : none);
    EXPECT_EQ(cells[1], QString::fromUtf8(row.activity));
    EXPECT_EQ(cells[2], row.balance ? QString::fromLatin1(row.balance) : none);
}

// Points may come as a number or as text: -5 gives "-5" and "12" gives "12". A date that cannot be
// read is treated like a missing one, and the rest of the row still has its texts. An unknown type
// has no activity text of its own and shows "N/A".
INSTANTIATE_TEST_SUITE_P(
    Cells, PointsHistoryCells,
    ::testing::Values(
        CellRow{"Dated", R"({"created":"2024-03-04 09:15:00Z","type":"adjustment","points":-5})",
                "2024/03/04", "Points adjusted", "-5"},
        CellRow{"Undated", R"({"type":"referral","desc":"amy","points":"12"})", nullptr,
                "Friend signed up: amy", "12"},
        CellRow{"UnreadableDate", R"({"created":"soon","type":"referral","desc":"amy","points":1})",
                nullptr, "Friend signed up: amy", "1"},
        CellRow{"NoPoints", R"({"created":"2024-01-02","type":"referee_buy"})", "2024/01/02",
                "A friend bought a plan", nullptr},
        // No item: the placeholder is filled with the empty text, not left as written.
        CellRow{"MissingItemFillsEmpty",
                R"({"type":"referral","desc":"{\"name\":{\"a\":1}}","points":1})", nullptr,
                "Friend signed up: ", "1"},
        CellRow{"UnknownType", R"({"type":"bonus","points":1})", nullptr, "N/A", "1"}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the two halves apart: the stored time is the right instant, and the cell shows the day
// that instant falls on where the program runs.
TEST(PointsHistoryDates, ACreatedTimeWithoutZoneIsUtcShownAsTheLocalDate)
{
    const QVariantMap entry =
        pointsHistoryEntryFromJson(historyEntry(R"({"created":"2024-01-02 23:30:00"})"));
    const QDateTime date = entry.value(QStringLiteral("date")).toDateTime();
    ASSERT_TRUE(date.isValid());
    // Compared in UTC, so the result does not depend on the zone of the machine.
    EXPECT_EQ(date.toUTC(), QDateTime(QDate(2024, 1, 2), QTime(23, 30), Qt::UTC));
    // The time is late in the day on purpose of the conversion: at one hour ahead of UTC, 23:30 on
    // 2 January is 00:30 on the 3rd and the cell reads 2024/01/03. The expected text is therefore
    // worked out in the local zone and not written down.
    EXPECT_EQ(pointsHistoryRowTexts(entry)[0], QDateTime(QDate(2024, 1, 2), QTime(23, 30), Qt::UTC)
                                                   .toLocalTime()
                                                   .toString(QStringLiteral("yyyy/MM/dd")));
}

// The comparison tells whether the first entry goes before the second. It must be false for an
// entry against itself and for two undated ones, since std::sort and its relatives need a strict
// order and may misbehave without one.
TEST(PointsHistoryDates, DatedEntriesComeNewestFirstAndUndatedOnesLast)
{
    const QVariantMap older =
        pointsHistoryEntryFromJson(historyEntry(R"({"created":"2024-01-02"})"));
    const QVariantMap newer =
        pointsHistoryEntryFromJson(historyEntry(R"({"created":"2024-03-04"})"));
    const QVariantMap undated = pointsHistoryEntryFromJson(historyEntry(R"({"type":"bonus"})"));
    EXPECT_TRUE(comparePointsHistoryByDate(newer, older));
    EXPECT_FALSE(comparePointsHistoryByDate(older, newer));
    EXPECT_TRUE(comparePointsHistoryByDate(older, undated));
    EXPECT_FALSE(comparePointsHistoryByDate(undated, older));
    EXPECT_FALSE(comparePointsHistoryByDate(undated, undated));
    EXPECT_FALSE(comparePointsHistoryByDate(older, older));
}

// Builds an entry for the demo service. A null created leaves the member out altogether, which
// makes the entry undated; desc is text also where it holds JSON, as in the server's entries.
QJsonObject demoEntry(const char *created, const char *type, const QString &desc, int points)
{
    QJsonObject entry{{QStringLiteral("type"), QLatin1String(type)},
                      {QStringLiteral("desc"), desc},
                      {QStringLiteral("points"), points}};
    if (created)
        entry.insert(QStringLiteral("created"), QLatin1String(created));
    return entry;
}

const QString kHistoryPath = QStringLiteral("/api/v3/user/points_history");

// Opens the history page on top of the account fixture and reads its three sources: the requests
// at the demo service, the list in the user model and the rows the page draws. The tests compare
// them because a load passes through them in this order.
class ShareHistoryTest : public AccountFixture {
protected:
    ShareHistoryPage *openHistory(bool signedIn = true,
                                  const QString &appKey = QStringLiteral("corvalen"))
    {
        // Stored before the app opens, so the page finds a user and starts its load by itself;
        // without one it asks for an account.
        if (signedIn)
            storeDemoUser(demo::kDemoUserToken);
        m_users = openApp(appKey);
        goToRoute(navigatorKey().currentContext(), QStringLiteral("shareHistory"));
        ShareHistoryPage *page = nullptr;
        // Waits for a page of this type on top and gives null if none comes, which the tests check
        // before they go on. The load need not have ended by then.
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<ShareHistoryPage *>(ui->topPage())) != nullptr; }));
        return page;
    }
    int historyRequests() { return int(accounts().requestsTo(kHistoryPath).size()); }
    // Refers to the points of the running demo service, so what a test sets here holds for the
    // next request.
    demo::DemoPoints &points() { return demo::DemoPoints::of(m_demo); }
    QStringList column(ShareHistoryPage *page, int index) const
    {
        QStringList texts;
        // The first shown row is the header and is skipped. value gives an empty text where a row
        // is too short, so a missing cell shows up as a difference and not as a crash.
        for (const QStringList &row : page->shownRows().mid(1))
            texts << row.value(index);
        return texts;
    }

    // Set by openHistory and null before it; tests use it to start further loads next to the
    // page's own.
    UserModel *m_users = nullptr;
};

TEST_F(ShareHistoryTest, LoadsOnceAndShowsDatedEntriesNewestFirstThenUndatedOnes)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    // Set before the page opens, because the page loads just once on opening. The entries are in
    // neither order of date, with the undated one in the middle, so an unsorted list could not
    // pass.
    points().setHistory(
        QString::fromLatin1(demo::kDemoUserUid),
        {demoEntry("2024-01-02 10:00:00", "referral", QStringLiteral("amy"), 100),
         demoEntry(nullptr, "adjustment", QStringLiteral("fix"), 5),
         demoEntry("2024-03-04 10:00:00", "redeem",
                   QStringLiteral(R"({"name":{"en":"Week pass","cn":"周卡"}})"), -500)});
    ShareHistoryPage *page = openHistory();
    ASSERT_NE(page, nullptr);
    // The header and three entries make four rows.
    ASSERT_TRUE(waitUntil([&]() { return page->shownRows().size() == 4; }));
    EXPECT_EQ(page->shownRows().first(),
              (QStringList{QStringLiteral("Date"), QStringLiteral("Activity"),
                           QStringLiteral("Points")}));
    // March before January, and the undated entry last with the text for a missing date. The next
    // two columns must follow the same order, which shows that whole rows were sorted.
    EXPECT_EQ(column(page, 0),
              (QStringList{QStringLiteral("2024/03/04"), QStringLiteral("2024/01/02"),
                           translate(QStringLiteral("not_applicable"))}));
    EXPECT_EQ(column(page, 1), (QStringList{QStringLiteral("Redeemed Week pass"),
                                            QStringLiteral("Friend signed up: amy"),
                                            QStringLiteral("Points adjusted")}));
    EXPECT_EQ(column(page, 2),
              (QStringList{QStringLiteral("-500"), QStringLiteral("100"), QStringLiteral("5")}));
    const auto sent = accounts().requestsTo(kHistoryPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(), token);
    // Notifications of the model reload nothing while the same user stays signed in.
    m_users->notifyListeners();
    processEvents();
    processEvents();
    // Still the one request of the opening: the page listens to the model, and a reload on each
    // notification would send another one here.
    EXPECT_EQ(historyRequests(), 1);
}

// One redeem entry whose name cannot be read fails the whole load: the list shown before
// stays, and no row of the new list is shown.
TEST_F(ShareHistoryTest, OneBrokenRedeemEntryFailsTheLoadAndKeepsThePreviousList)
{
    ShareHistoryPage *page = openHistory();
    ASSERT_NE(page, nullptr);
    // The page draws the list a turn after the model holds it.
    ASSERT_TRUE(waitUntil([&]() {
        return !m_users->pointsHistory().isEmpty() && !m_users->pointsHistoryBusy() &&
               page->shownRows().size() > 1;
    }));
    // The list in the model and the rows on the page are both kept, since a failed load must
    // change neither.
    const QVariantList before = m_users->pointsHistory();
    const QList<QStringList> rowsBefore = page->shownRows();

    // The second entry is a good one. It shows that the answer is taken as a whole or not at all:
    // "zoe" must not appear either.
    points().setHistory(
        QString::fromLatin1(demo::kDemoUserUid),
        {demoEntry("2024-01-02 10:00:00", "redeem", QStringLiteral(R"({"name":"plain"})"), -1),
         demoEntry("2024-01-01 10:00:00", "referral", QStringLiteral("zoe"), 2)});
    const int requests = historyRequests();
    // True says only that the load's task ran to its end. It is expected for failed loads as well,
    // so success has to be read from the list.
    EXPECT_TRUE(runTask(loadPointsHistory(*m_users)));
    // The request did go out, so the list stayed because the answer could not be read and not
    // because nothing was asked.
    EXPECT_EQ(historyRequests(), requests + 1);
    processEvents();
    EXPECT_FALSE(m_users->pointsHistoryBusy());
    EXPECT_EQ(m_users->pointsHistory(), before);
    EXPECT_EQ(page->shownRows(), rowsBefore);
    // A failed load has to end the busy state like any other, or the bar would keep showing and
    // later loads would be turned away.
    EXPECT_FALSE(page->progress()->isVisible());
}

// Holds the first load at the service to look at the page in between, and starts a second one
// meanwhile.
TEST_F(ShareHistoryTest, TheProgressBarShowsWhileALoadRunsAndASecondLoadDoesNothing)
{
    // Must come before the page opens, as the opening itself sends the request.
    accounts().hold(kHistoryPath);
    ShareHistoryPage *page = openHistory();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return accounts().heldCount() == 1; }));
    processEvents();
    EXPECT_TRUE(m_users->pointsHistoryBusy());
    EXPECT_TRUE(page->progress()->isVisible());
    // Returns at once although the first load is still held, because the model is busy. If it
    // waited for an answer, it could not end before the release below.
    EXPECT_TRUE(runTask(loadPointsHistory(*m_users)));
    EXPECT_EQ(historyRequests(), 1);
    accounts().release();
    // The model is done first and the page takes the bar away afterwards, so both are waited for.
    ASSERT_TRUE(waitUntil(
        [&]() { return !m_users->pointsHistoryBusy() && !page->progress()->isVisible(); }));
    EXPECT_EQ(m_users->pointsHistory().size(), demo::DemoPoints::defaultHistory().size());
    // One row more than entries, for the header.
    EXPECT_EQ(page->shownRows().size(), demo::DemoPoints::defaultHistory().size() + 1);
}

// Sets the two ways a load can bring no entries against each other: an error says nothing about
// the history and keeps the old list, while an empty answer is a valid result and replaces it.
TEST_F(ShareHistoryTest, AFailedLoadKeepsThePreviousListAndAnEmptyOneLeavesTheHeader)
{
    ShareHistoryPage *page = openHistory();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil(
        [&]() { return !m_users->pointsHistory().isEmpty() && !m_users->pointsHistoryBusy(); }));
    const QVariantList before = m_users->pointsHistory();

    // A different list that a load getting through would show.
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    points().setHistory(QString::fromLatin1(demo::kDemoUserUid),
                        {demoEntry("2024-05-06 10:00:00", "referral", QStringLiteral("zoe"), 1)});
    points().setHistoryFailing(true);
    EXPECT_TRUE(runTask(loadPointsHistory(*m_users)));
    // At least the load of the opening and the one just run; this proves that the service was
    // asked and its failure met.
    EXPECT_GE(historyRequests(), 2);
    EXPECT_FALSE(m_users->pointsHistoryBusy());
    EXPECT_EQ(m_users->pointsHistory(), before);
    // Cleared so that the next load gets through and the empty list arrives as a real answer.
    points().setHistoryFailing(false);

    points().setHistory(QString::fromLatin1(demo::kDemoUserUid), {});
    EXPECT_TRUE(runTask(loadPointsHistory(*m_users)));
    EXPECT_TRUE(m_users->pointsHistory().isEmpty());
    // The page redraws after the model has changed. What stays is the header alone, so an empty
    // history still shows a table.
    ASSERT_TRUE(waitUntil([&]() { return page->shownRows().size() == 1; }));
}

// The page opens without a user too, but puts the account prompt above itself and sends no
// request, as there is no token to send.
TEST_F(ShareHistoryTest, WithoutAUserTheAccountIsAskedForAndNothingLoaded)
{
    ShareHistoryPage *page = openHistory(false);
    ASSERT_NE(page, nullptr);
    AlertDialogBox *prompt = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        // The prompt lies on the root navigator, above the history page, so it is looked for there
        // and not through topPage.
        auto *route = ui->root->rootNavigator()->currentRoute();
        prompt = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        return prompt != nullptr;
    }));
    EXPECT_EQ(prompt->objectName(), QStringLiteral("account_required_dialog"));
    EXPECT_EQ(historyRequests(), 0);
    // The page remembers that it was opened without a user.
    EXPECT_FALSE(page->wasSignedIn());
    // Declining closes the page.
    QPointer<ShareHistoryPage> guarded(page);
    ui->root->rootNavigator()->currentRoute()->page()->closeRoute();
    // The page may be deleted as it closes, so it is watched through a QPointer, which turns null
    // by itself. Either a deleted page or one that is no longer mounted counts as closed.
    ASSERT_TRUE(waitUntil([&]() { return !guarded || !guarded->mounted(); }));
    // Checked again at the end, since closing the prompt must not start a load either.
    EXPECT_EQ(historyRequests(), 0);
}

class ShareHistoryScreens : public ShareHistoryTest,
                            public ::testing::WithParamInterface<const char *> {};

TEST_P(ShareHistoryScreens, TheHistoryPageOfBothBrands)
{
    const QString brand = QString::fromLatin1(GetParam());
    ShareHistoryPage *page = openHistory(true, brand);
    ASSERT_NE(page, nullptr);
    // The grab has to have the full table, so it waits for all default entries and the header and
    // not just for the page.
    ASSERT_TRUE(waitUntil([&]() {
        return page->shownRows().size() == demo::DemoPoints::defaultHistory().size() + 1;
    }));
    processEvents();
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    const QImage image = ui->window.grab().toImage();
    // Ends the test on a null image, which could be neither saved nor searched for the labels
    // below.
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(
        image.save(dir + QStringLiteral("/share_history_") + brand + QStringLiteral(".png")));
    // Every cell reads on the page under the table.
    corvalen::testing::expectLabelsReadable(&ui->window, page, image);
}

// Each brand is opened by its app key and has an image of its own, and the labels are checked for
// readability with the colours of both.
INSTANTIATE_TEST_SUITE_P(Brands, ShareHistoryScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace sharehistorypage_test

/*
 * Checks the FAQ from the clean-up of single records to the pixels of the finished page. A test
 * serves records through the demo service, opens the page by its route and then drives the tiles
 * with clicks and keys. Whether a question is open is kept in the records of the shared locale
 * model, not just in the tile, so it can be checked there and outlives the page. Layout changes
 * need turns of the event loop, so sizes are compared after processEvents or waitForLayout. Brand
 * and language have to be chosen before the page is opened.
 */
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/faqpage.h"
#include "app/content/state/faq.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/apptheme.h"
#include "app/ui/htmlview.h"
#include "tests/app/content/tours/toursfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/theme.h"
#include "tools/demo-service/webcontents.h"

namespace faqpage_test {

using namespace corvalen::app;
using namespace corvalen::testing;

// The title also serves as "nid", so questions within one test should have different titles if
// they are to count as different records.
Json question(const char *title, const char *category, const char *body = "<p>Answer</p>")
{
    return Json{{"nid", title}, {"title", title}, {"field_category", category}, {"body", body}};
}

// Shared steps for the FAQ tests: put settings in place, open the page, and look at the records
// and requests behind it.
class Faq : public ContentFixture {
protected:
    // Puts the given settings into the remote configuration directly, without a request, and
    // stores each value as text. Tests call it before opening the page, which then finds the
    // settings in place.
    void configure(const QList<std::pair<const char *, QString>> &values)
    {
        Json config;
        config["config"] = Json::object();
        for (const auto &[key, value] : values)
            config["config"][key] = value.toStdString();
        RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    }

    // Goes to the route and waits until the page on top is a mounted FaqPage that has finished
    // loading. The result is null when another kind of page is on top, so callers assert it before
    // use; a time-out is reported here as a failure of its own.
    FaqPage *openFaq(const QString &location)
    {
        app().router().go(location);
        FaqPage *page = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            page = qobject_cast<FaqPage *>(app().topPage());
            return page && page->mounted() && !page->loading();
        }));
        // Lets work queued by the end of loading run before the test looks at the tiles.
        processEvents();
        return page;
    }

    // The model found at the app's root. Its records carry the open state, so a test can check
    // that a click reached the data and not just the tile.
    LocaleModel *locale() { return corvalen::toolkit::readModel<LocaleModel>(app().root); }

    // Counts the English FAQ requests the demo service has recorded. Tests compare it with an
    // earlier count instead of a fixed number, so requests made before do not matter.
    int faqRequests() const
    {
        return int(corvalen::demo::webContentsRequests().count(QStringLiteral("faq|en")));
    }

    // Titles of the open tiles in page order, which is by category and not the order in which the
    // records were served.
    static QStringList openTitles(const FaqPage *page)
    {
        QStringList out;
        for (const FaqQuestionTile *q : page->questions())
            if (q->isOpen())
                out << q->title();
        return out;
    }
};

// ---- filing

struct FilingRow {
    const char *name;
    Json field; // the record's "field_apps"
    // Whether the record is expected to be filed at all; with a single record, that equals the
    // categories not being empty.
    bool shown;
};

class FaqApps : public Faq, public ::testing::WithParamInterface<FilingRow> {};

TEST_P(FaqApps, FilesARecordOnlyForThisApp)
{
    // A complete record, so that "field_apps" alone decides whether it is filed.
    Json record = question("Q", "General");
    record["field_apps"] = GetParam().field;
    FaqCategories filed;
    fileFaqRecords(filed, {record});
    EXPECT_EQ(!filed.isEmpty(), GetParam().shown);
}

// The field is a list of app keys separated by bars and compared regardless of capitals. A record
// without a usable key is meant for all apps: "|||" has only empty names and is shown like a null
// field, whereas "ruvo|other" names other apps and is left out.
INSTANTIATE_TEST_SUITE_P(Table, FaqApps,
                         ::testing::Values(FilingRow{"appKeyInCapitals", "OTHER|CORVALEN", true},
                                           FilingRow{"otherAppsOnly", "ruvo|other", false},
                                           FilingRow{"onlyBars", "|||", true},
                                           FilingRow{"absent", nullptr, true}),
                         [](const auto &i) { return std::string(i.param.name); });

// One row: the raw "field_links" value and what normalising has to turn it into.
struct LinksRow {
    const char *name;
    Json links;
    Json expected;
};

class FaqLinks : public Faq, public ::testing::WithParamInterface<LinksRow> {};

TEST_P(FaqLinks, ParsesTheLinksTextWrappedInBrackets)
{
    Json record = question("Q", "General");
    record["field_links"] = GetParam().links;
    // Normalising returns a new record; the one passed in is used again by other tests in the same
    // way.
    const Json out = normaliseFaqRecord(record);
    EXPECT_EQ(out["field_links"], GetParam().expected) << out["field_links"].dump();
}

// The server sends objects separated by commas but without the brackets of an array, so the text
// is parsed after wrapping: "{..}, {..}, 7" becomes an array of three. Tags are removed from
// titles and the 7 is kept. Empty text and a value that is not text give null, and text that still
// does not parse stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, FaqLinks,
    ::testing::Values(
        LinksRow{
            "twoObjects",
            R"({"uri": "https://a.example/x", "title": "<b>A</b>"}, {"uri": "https://b.example", "title": "B"}, 7)",
            Json::parse(
                R"([{"uri": "https://a.example/x", "title": "A"}, {"uri": "https://b.example", "title": "B"}, 7])")},
        LinksRow{"emptyText", "", nullptr}, LinksRow{"notText", Json::array(), nullptr},
        LinksRow{"invalidKeepsTheText", "{oops", "{oops"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(Faq, NormalisesTitleCategoryAndAnswerAndDropsAServerOpenFlag)
{
    // Tags are removed and entities decoded in the title, so "<i>How</i> &amp; why" becomes "How &
    // why"; a tag in the middle of a word, as in the category, must leave no gap.
    Json record = question("<i>How</i> &amp; why", "<b>Pay</b>ment", "<p>Body</p>");
    record["field_app_content"] = "<p>For the app</p>";
    // The open state belongs to the app. A flag sent by the server would otherwise open the
    // question without the user asking.
    record["expanded"] = true;
    const Json out = normaliseFaqRecord(record);
    EXPECT_EQ(out["title"], "How & why");
    EXPECT_EQ(out["field_category"], "Payment");
    EXPECT_EQ(faqAnswerHtml(out), QStringLiteral("<p>For the app</p>"));
    EXPECT_FALSE(out.contains("expanded"));
    // An empty text for the app counts as none, and the answer falls back to the general body.
    record["field_app_content"] = "";
    EXPECT_EQ(faqAnswerHtml(normaliseFaqRecord(record)), QStringLiteral("<p>Body</p>"));
}

// ---- the page

struct OpenRow {
    const char *name;
    const char *location;
    // Expected titles in page order, so the rows check the grouping as well as the match.
    QStringList open;
};

class FaqOpening : public Faq, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(FaqOpening, TheRouteArgumentsOpenTheMatchingQuestionsOnce)
{
    // The titles differ in capitals, and "Billing" stands between two "Start" questions, so both
    // the comparison and the grouping have something to get wrong.
    serve("faq", "en",
          Json::array({question("How to connect", "Start"), question("how to pay", "Billing"),
                       question("Why is it slow", "Start"), question("HOW TO", "Start")}));
    FaqPage *page = openFaq(QString::fromLatin1(GetParam().location));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->questions().size(), 4);
    EXPECT_EQ(openTitles(page), GetParam().open);
    // Categories in the order first met; questions of one category together.
    ASSERT_EQ(page->categoryViews().size(), 2);
    // "Start" was met first and leads. Its three questions come together, which moves "HOW TO"
    // from fourth place in the reply to index 2 on the page, ahead of "how to pay".
    EXPECT_EQ(page->categoryViews()[0]->sourceHtml(), QStringLiteral("Start"));
    EXPECT_EQ(page->questions()[2]->title(), QStringLiteral("HOW TO"));
}

// With contain=true a title matches when it has the argument anywhere in it, regardless of
// capitals: "HOW TO" finds three of the four. Without it, or with contain=false, the whole title
// has to be equal apart from capitals, so "how to" opens just "HOW TO". No title opens nothing.
INSTANTIATE_TEST_SUITE_P(Table, FaqOpening,
                         ::testing::Values(OpenRow{"containOn",
                                                   "/faq?title=HOW%20TO&contain=true",
                                                   {QStringLiteral("How to connect"),
                                                    QStringLiteral("HOW TO"),
                                                    QStringLiteral("how to pay")}},
                                           OpenRow{"equalInAnotherCase",
                                                   "/faq?title=how%20TO%20connect",
                                                   {QStringLiteral("How to connect")}},
                                           OpenRow{"containOffNeedsEqual",
                                                   "/faq?title=how%20to&contain=false",
                                                   {QStringLiteral("HOW TO")}},
                                           OpenRow{"noTitle", "/faq", {}}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Faq, ReopeningWithoutATitleClosesWhatWasLeftOpen)
{
    serve("faq", "en", Json::array({question("One", "A"), question("Two", "A")}));
    FaqPage *page = openFaq(QStringLiteral("/faq?title=two"));
    ASSERT_NE(page, nullptr);
    // The argument "two" opened the second question; the first is opened by a click, so that the
    // page is left with one of each kind.
    ASSERT_EQ(openTitles(page), QStringList{QStringLiteral("Two")});
    // Opened by hand, kept in the shared record.
    QTest::mouseClick(page->questions()[0]->header(), Qt::LeftButton);
    // The click has to reach the shared record. This is the state that a new page would show again
    // if opening without a title did not reset it.
    EXPECT_TRUE(faqExpanded(locale()->faq(QStringLiteral("en"))[0].records[0]));
    // Leaves the FAQ before coming back, so that the second visit opens the route anew. The
    // request count is taken in between.
    app().router().go(QStringLiteral("/"));
    processEvents();
    const int requests = faqRequests();
    page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(openTitles(page), QStringList());
    // The store served the second visit: no new fetch while the stamp is unchanged.
    EXPECT_EQ(faqRequests(), requests);
}

TEST_F(Faq, LinkButtonsOpenTheRewrittenAddresses)
{
    configure({{"official_web_domain", QStringLiteral("corvalen.example")}});
    Json record = question("Links", "A");
    // Three links, the last without a title. It gets no button, which is why two buttons are
    // expected below.
    record["field_links"] =
        R"({"uri": "/help/setup", "title": "Setup guide"}, {"uri": "https://x.example/b", "title": "Other"}, {"uri": "https://x.example/none", "title": ""})";
    serve("faq", "en", Json::array({record}));
    FaqPage *page = openFaq(QStringLiteral("/faq?title=links"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->questions().size(), 1);
    FaqQuestionTile *tile = page->questions()[0];
    ASSERT_TRUE(tile->isOpen());
    ASSERT_EQ(tile->linkButtons().size(), 2);
    EXPECT_EQ(tile->linkButtons()[0]->text(), QStringLiteral("Setup guide"));
    // Clicks the buttons in order, so the launches can be compared by index. The size check keeps
    // them large enough to hit.
    for (corvalen::toolkit::StyledButton *b : tile->linkButtons()) {
        EXPECT_GE(b->height(), 50);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Launching may finish after the click has returned, so the test waits for both before reading
    // the list.
    ASSERT_TRUE(waitUntil([&] { return m_launcher->launched.size() == 2; }));
    // The first address has no host and is completed with the configured web domain; the second is
    // already complete and is passed on unchanged.
    EXPECT_EQ(m_launcher->launched[0].toString(),
              QStringLiteral("https://corvalen.example/help/setup"));
    EXPECT_EQ(m_launcher->launched[1].toString(), QStringLiteral("https://x.example/b"));
    EXPECT_TRUE(
        waitUntil([&] { return eventsNamed(QStringLiteral("launch_url_faq")).size() == 2; }));
}

TEST_F(Faq, AnswersAreBuiltWhenATileFirstOpens)
{
    serve("faq", "en", Json::array({question("Closed", "A", "<p>Later</p>")}));
    FaqPage *page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    // value(0) gives a null pointer for an empty list, where the index operator would read past
    // its end.
    FaqQuestionTile *tile = page->questions().value(0);
    ASSERT_NE(tile, nullptr);
    // No answer view exists before the first opening, so code that walks the tiles has to expect
    // null here.
    EXPECT_EQ(tile->answer(), nullptr);
    QTest::mouseClick(tile->header(), Qt::LeftButton);
    ASSERT_NE(tile->answer(), nullptr);
    EXPECT_EQ(tile->answer()->sourceHtml(), QStringLiteral("<p>Later</p>"));
    EXPECT_TRUE(tile->answer()->isVisible());
    // Closing hides the answer and keeps the view, so answer() is no longer null after the first
    // opening and visibility is what tells open from closed.
    QTest::mouseClick(tile->header(), Qt::LeftButton);
    EXPECT_FALSE(tile->answer()->isVisible());
    EXPECT_FALSE(faqExpanded(locale()->faq(QStringLiteral("en"))[0].records[0]));
}

// A change of size travels up the widget tree over a few event-loop turns; true once every
// tile and the scrolling body have the heights they ask for.
bool waitForLayout(const FaqPage *page)
{
    // Without a scroll area the result is false at once, with no waiting.
    const auto *area = page->findChild<QScrollArea *>();
    return area && waitUntil([page, area] {
               for (const FaqQuestionTile *tile : page->questions())
                   if (tile->height() != tile->heightForWidth(tile->width()))
                       return false;
               const QWidget *body = area->widget();
               // The body is as tall as its content needs, but never less than the visible area.
               // For content of 300 in a view of 500 it is 500, for 900 it is 900.
               return body->height() ==
                      std::max(area->viewport()->height(), body->heightForWidth(body->width()));
           });
}

// Each tile starts where the one above ends, and has the height it asks for.
void expectTilesStacked(const FaqPage *page)
{
    const QList<FaqQuestionTile *> tiles = page->questions();
    for (int i = 0; i < tiles.size(); ++i) {
        const FaqQuestionTile *tile = tiles[i];
        EXPECT_EQ(tile->height(), tile->heightForWidth(tile->width())) << i;
        // Measured at the tile's width and not the header's own, which also requires the header to
        // span the whole tile.
        EXPECT_EQ(tile->header()->height(), tile->header()->heightForWidth(tile->width())) << i;
        if (i + 1 < tiles.size()) {
            // At most, and not equal, because something such as the heading of the next category
            // can lie between two tiles.
            EXPECT_LE(tile->y() + tile->height(), tiles[i + 1]->y()) << i;
        }
    }
}

TEST_F(Faq, AQuestionFarDownOpensByMouseAndKeyboardAndShowsItsAnswer)
{
    Json records = Json::array();
    // Sixty questions in three categories of twenty, as i / 20 gives 0, 1 or 2. The last one, 59,
    // is therefore record 19 of category 2, the place the checks below look at.
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        // The temporary strings live until the end of the whole statement, long enough for
        // question() to copy their text into the record.
        records.push_back(question(("Question " + n).c_str(),
                                   ("Category " + std::to_string(i / 20)).c_str(),
                                   ("<p>Answer " + n + "</p>").c_str()));
    }
    serve("faq", "en", records);
    FaqPage *page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->questions().size(), 60);
    ASSERT_TRUE(waitForLayout(page));
    auto *area = page->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    FaqQuestionTile *last = page->questions().last();
    EXPECT_EQ(last->title(), QStringLiteral("Question 59"));
    // Far below the window at first.
    EXPECT_GT(last->mapTo(area->widget(), QPoint()).y(), area->viewport()->height());

    // The header has to be scrolled into view before it can be clicked, as it would be by a user.
    area->ensureWidgetVisible(last->header());
    processEvents();
    QTest::mouseClick(last->header(), Qt::LeftButton);
    ASSERT_TRUE(last->isOpen());
    ASSERT_NE(last->answer(), nullptr);
    EXPECT_EQ(last->answer()->sourceHtml(), QStringLiteral("<p>Answer 59</p>"));
    EXPECT_TRUE(faqExpanded(locale()->faq(QStringLiteral("en"))[2].records[19]));
    // Laid out by the next frame, not some turns later.
    processEvents();
    // A single round of events has to be enough for the tile itself; waitForLayout afterwards
    // gives the rest of the page the time it needs.
    EXPECT_EQ(last->height(), last->heightForWidth(last->width()));
    EXPECT_GT(last->answer()->height(), 0);
    ASSERT_TRUE(waitForLayout(page));
    area->ensureWidgetVisible(last->answer());
    processEvents();
    EXPECT_TRUE(last->answer()->isVisible());
    // The answer lies inside its tile, below the header, and the list grew to hold it.
    const QRect answer(last->answer()->mapTo(last, QPoint()), last->answer()->size());
    EXPECT_TRUE(last->rect().contains(answer)) << answer.y() << " " << last->height();
    EXPECT_GE(answer.top(), last->header()->geometry().bottom());
    // The bottom edge of the last tile, in the body's coordinates, must lie within the body;
    // otherwise the end of the answer could not be scrolled to.
    EXPECT_GE(area->widget()->height(), last->mapTo(area->widget(), QPoint(0, last->height())).y());
    expectTilesStacked(page);

    // The header is a button to assistive technology and to the keyboard.
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(last->header());
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Question 59"));
    // From here the keyboard does what the mouse did before: Space closes the tile and opens it
    // again, and the shared record has to follow.
    last->header()->setFocus();
    QTest::keyClick(last->header(), Qt::Key_Space);
    EXPECT_FALSE(last->isOpen());
    EXPECT_FALSE(last->answer()->isVisible());
    EXPECT_FALSE(faqExpanded(locale()->faq(QStringLiteral("en"))[2].records[19]));
    // Closing has to give the height back, so the stacking is checked for the shrunken list too.
    ASSERT_TRUE(waitForLayout(page));
    expectTilesStacked(page);
    QTest::keyClick(last->header(), Qt::Key_Space);
    EXPECT_TRUE(last->isOpen());
    EXPECT_TRUE(last->answer()->isVisible());
}

TEST_F(Faq, TileHeightsFollowTheWidthAndHoldTheWholeTitle)
{
    const char *longTitle =
        "Why does the connection drop every few minutes when the laptop switches between "
        "the office network and the phone's hotspot?";
    serve(
        "faq", "en",
        Json::array({question("Short", "A"), question(longTitle, "A"), question("Open one", "A")}));
    // Opens the third question by its title, so that one tile has an answer when the width
    // changes.
    FaqPage *page = openFaq(QStringLiteral("/faq?title=open%20one"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->questions().size(), 3);
    ASSERT_TRUE(page->questions()[2]->isOpen());
    ASSERT_TRUE(waitForLayout(page));

    // What a wrapped title needs between the header's margins and its chevron.
    const auto needed = [](const QAbstractButton *header) {
        const QFontMetrics metrics(header->font());
        // The text may use the header's width less 60 px. The box is made very high so that its
        // height never limits the wrapping.
        const QRect box(0, 0, header->width() - 60, 100000);
        // A title counts as at least 24 px high, and 20 px are added above and below together: a
        // line of 18 px needs 24 + 20 = 44 px, three lines making 54 px need 74.
        return std::max(24, metrics.boundingRect(box, Qt::TextWordWrap, header->text()).height()) +
               20;
    };
    // Collects the header heights and checks each against its need while doing so; it is called
    // once for the wide and once for the narrow window.
    const auto heights = [&] {
        QList<int> out;
        for (const FaqQuestionTile *tile : page->questions()) {
            out << tile->header()->height();
            EXPECT_GE(tile->header()->height(), needed(tile->header()))
                << tile->title().toStdString();
        }
        expectTilesStacked(page);
        return out;
    };
    const QList<int> wide = heights();
    app().window.resize(260, app().window.height());
    app().root->resize(app().window.size());
    processEvents();
    ASSERT_TRUE(waitForLayout(page));
    // Makes sure that the new size has reached the tiles; otherwise the comparison below would use
    // the old width twice.
    ASSERT_LT(page->questions()[1]->width(), 260);
    const QList<int> narrow = heights();
    // The short title fits on one line at both widths and keeps its height, while the long one
    // wraps into more lines and must grow.
    EXPECT_EQ(narrow[0], wide[0]);
    EXPECT_GT(narrow[1], wide[1]);
    // The open tile keeps its answer below its header at the new width.
    const FaqQuestionTile *open = page->questions()[2];
    EXPECT_GE(open->answer()->mapTo(open, QPoint()).y(), open->header()->geometry().bottom());
    // The answer is 32 px narrower than its tile: in a tile of 228 px it is 196 px wide.
    EXPECT_EQ(open->answer()->width(), open->width() - 32);
}

TEST_F(Faq, AnEmptyReplyOffersRefreshWhichForcesANewRequest)
{
    serve("faq", "en", Json::array());
    // Taken before the page opens, so the check below can tell that opening it caused exactly one
    // request.
    const int initial = faqRequests();
    FaqPage *page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->emptyLabel()->isVisible());
    EXPECT_EQ(page->emptyLabel()->text(), translate(QStringLiteral("empty_content")));
    EXPECT_TRUE(page->refreshButton()->isVisible());
    EXPECT_GE(page->refreshButton()->height(), 35);
    EXPECT_FALSE(page->progressBar()->isVisible());
    const int before = faqRequests();
    EXPECT_EQ(before, initial + 1);

    // The new records are served before the click. The page has just loaded an empty reply, so it
    // would have no reason to ask again unless the button forces it.
    serve("faq", "en", Json::array({question("Now there", "A")}));
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    // Either sign of loading will do, as the two need not change at the same moment.
    EXPECT_TRUE(page->progressBar()->isVisible() || page->loading());
    ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->questions().size() == 1; }));
    EXPECT_EQ(faqRequests(), before + 1);
    EXPECT_FALSE(page->emptyLabel()->isVisible());
}

// The service cannot be reached: the page says the questions could not be loaded and why,
// and its button tries again.
class FaqLoadFailure : public Faq, public ::testing::WithParamInterface<const char *> {};

TEST_P(FaqLoadFailure, IsToldWithARetry)
{
    // The brand and the unreachable host are set before the page is opened, so that its very first
    // load fails.
    m_appKey = QString::fromLatin1(GetParam());
    useHost(QStringLiteral("http://127.0.0.1:9"));
    FaqPage *page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->emptyLabel()->isVisible(); }));
    // The message has a fixed first line and the reason after it, so the whole must be longer than
    // that line. A failure also must not read like an FAQ that is merely empty.
    const QString text = page->emptyLabel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("The questions could not be loaded.\n")))
        << text.toStdString();
    EXPECT_GT(text.size(), QStringLiteral("The questions could not be loaded.\n").size())
        << "and why";
    EXPECT_NE(text, QStringLiteral("Nothing here yet."));
    EXPECT_EQ(page->refreshButton()->text(), QStringLiteral("Try again"));
    processEvents();
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    // The file name carries the app key, so the pictures of the two brands do not overwrite each
    // other.
    app().window.grab().save(dir + QStringLiteral("/faq_load_failed_%1.png").arg(m_appKey));

    // Makes the service reachable again, so the same button that reported the failure can now
    // succeed without the page being reopened.
    useHost(m_demo->baseUrl());
    serve("faq", "en", Json::array({question("Back again", "A")}));
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->questions().size() == 1; },
                          std::chrono::seconds(10)));
    EXPECT_FALSE(page->emptyLabel()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Brands, FaqLoadFailure, ::testing::Values("corvalen", "ruvo"));

// One row: the configured link, and whether the button for more questions is expected.
struct MoreRow {
    const char *name;
    const char *link; // "faq_link"; nullptr: absent
    bool shown;
};

class FaqMore : public Faq, public ::testing::WithParamInterface<MoreRow> {};

TEST_P(FaqMore, TheMoreButtonNeedsAUsableLink)
{
    // A null link leaves the setting out altogether, which is a different case from an address
    // that cannot be used.
    if (GetParam().link)
        configure({{"faq_link", QString::fromLatin1(GetParam().link)}});
    serve("faq", "en", Json::array({question("Q", "A")}));
    FaqPage *page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    // Whether the link can be used may be known only after the page has loaded, so the button is
    // checked after this wait.
    ASSERT_TRUE(waitUntil([&] { return page->faqLinkUsable() == GetParam().shown; }));
    processEvents();
    EXPECT_EQ(page->moreButton()->isVisible(), GetParam().shown);
    if (!GetParam().shown)
        return;
    EXPECT_EQ(page->moreButton()->text(), translate(QStringLiteral("faq_more")));
    QTest::mouseClick(page->moreButton(), Qt::LeftButton);
    // The click is followed until its event is recorded; the launcher must then hold the
    // configured address and no other.
    ASSERT_TRUE(
        waitUntil([&] { return !eventsNamed(QStringLiteral("launch_url_faq_more")).empty(); }));
    EXPECT_EQ(m_launcher->launched, QList<QUrl>{QUrl(QString::fromLatin1(GetParam().link))});
}

// A well-formed address is not enough: the "file:" one is refused and its button stays hidden,
// just as without a link.
INSTANTIATE_TEST_SUITE_P(Table, FaqMore,
                         ::testing::Values(MoreRow{"absent", nullptr, false},
                                           MoreRow{"notLaunchable", "file:///etc/passwd", false},
                                           MoreRow{"web", "https://help.corvalen.example/", true}),
                         [](const auto &i) { return std::string(i.param.name); });

// One picture series: a brand in a language. The tests are named after the first field.
struct FaqShotRow {
    const char *name;
    const char *appKey;
    const char *language;
};

class FaqScreens : public Faq, public ::testing::WithParamInterface<FaqShotRow> {};

// Where `image` holds pixels of `ink` (or its antialiased edges, within `tolerance`).
QRect faqInk(const QImage &image, QColor ink, int tolerance)
{
    // Starts as a null rectangle and stays one when no pixel matches, so callers can test
    // isValid(); its height is then 0.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum over the three colour channels. For black ink and a
            // tolerance of 120 a pixel of (40, 40, 40) still counts, while (41, 40, 40) does not.
            if (qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) +
                    qAbs(c.blue() - ink.blue()) <=
                tolerance)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// What `widget` shows in the window, with the page behind it.
QImage faqDrawn(QWidget *window, const QWidget *widget)
{
    // Grabs a part of the window and not the widget itself, since the widget alone would lack the
    // page's background that the contrast is measured against.
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// How tall `text` is drawn in the app's font at `px`, in `ink` on `background`.
int faqInkHeight(const QString &text, int px, QColor ink, QColor background, int tolerance)
{
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(px);
    // Three times the font size leaves room for the line: 60 px for text of 20 px. The measured
    // height then depends on the letters and not on the edge of the image.
    QImage image(400, 3 * px, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(0, 0, 400, 3 * px), Qt::AlignLeft | Qt::AlignTop, text);
    // Painting has to end before the image is read.
    painter.end();
    return faqInk(image, ink, tolerance).height();
}

TEST_P(FaqScreens, ClosedOneOpenAndEmpty)
{
    m_appKey = QString::fromLatin1(GetParam().appKey);
    const QString language = QString::fromLatin1(GetParam().language);
    const bool chinese = language == QLatin1String("zh_hans");
    // The root starts in English.
    app();
    // The texts of the language are loaded before it becomes the current one, so that the page is
    // built with them.
    TranslationStore::shared().loadAssetTranslations(language);
    TranslationStore::shared().setLanguage(language);
    configure({{"faq_link", QStringLiteral("https://help.corvalen.example/")}});
    const char *gettingStarted = chinese ? "入门" : "Getting started";
    const char *plans = chinese ? "套餐与付款" : "Plans and payment";
    // The fourth question has everything an answer can show here: bold text, a list and a link
    // button. It is the one opened for the second picture.
    Json linked =
        chinese
            ? question("如何购买套餐？", plans,
                       "<p>打开<b>商店</b>，选择套餐和付款方式。</p>"
                       "<ul><li>银行卡和支付宝打开付款页面。</li><li>USDT 显示二维码。</li></ul>")
            : question("How do I pay for a plan?", plans,
                       "<p>Open the <b>Store</b>, pick a plan and a payment method.</p>"
                       "<ul><li>Cards and Alipay open the pay page.</li><li>USDT shows a QR "
                       "code.</li></ul>");
    linked["field_links"] =
        chinese ? R"({"uri": "https://corvalen.example/help/pay", "title": "付款帮助"})"
                : R"({"uri": "https://corvalen.example/help/pay", "title": "Payment help"})";
    const Json records =
        chinese ? Json::array({question("如何连接？", gettingStarted),
                               question("应该选择哪个地区？", gettingStarted),
                               question("为什么连接很慢？", gettingStarted), linked,
                               question("可以退款吗？", plans)})
                : Json::array({question("How do I connect?", gettingStarted),
                               question("Which region should I choose?", gettingStarted),
                               question("Why is the connection slow?", gettingStarted), linked,
                               question("Can I get a refund?", plans)});
    serve("faq", GetParam().language, records);
    FaqPage *page = openFaq(QStringLiteral("/faq"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->moreButton()->isVisible(); }));
    processEvents();
    // Brand and language together make the names unique, so the four rows leave separate pictures.
    const QString shot = m_appKey + QLatin1Char('_') + language;
    saveContentScreenshot(&app().window, QStringLiteral("faq_closed_") + shot);

    // Category headings: 20 px, in the brand's accent, or where that does not read on the
    // page (4.5:1) in a shade of its hue that does.
    ASSERT_EQ(page->categoryViews().size(), 2);
    // The top left pixel of this picture is taken as the page's background in the checks that
    // follow.
    const QImage heading = faqDrawn(&app().window, page->categoryViews()[0]);
    const QColor named = QColor::fromRgb(brandTheme()->accent());
    QColor accent = named;
    // When the brand's accent is too faint on the page, the heading is drawn in another shade that
    // the test does not know. It is found as the pixel with the highest contrast to the
    // background, since the blended edges of the letters lie between the two colours and have
    // less.
    if (corvalen::toolkit::contrastRatio(named, heading.pixelColor(0, 0)) < 4.5) {
        qreal best = 0;
        for (int y = 0; y < heading.height(); ++y)
            for (int x = 0; x < heading.width(); ++x)
                if (const qreal r = corvalen::toolkit::contrastRatio(heading.pixelColor(x, y),
                                                                     heading.pixelColor(0, 0));
                    r > best) {
                    best = r;
                    accent = heading.pixelColor(x, y);
                }
        EXPECT_GE(best, 4.5);
        // The shade may differ in lightness but has to keep the accent's hue, within 3 degrees.
        EXPECT_NEAR(accent.hslHue(), named.hslHue(), 3);
    }
    // The letters are compared with the same text drawn at 20 px in the same colours and with the
    // same tolerance, so that soft edges count alike on both sides.
    const QRect headingInk = faqInk(heading, accent, 120);
    ASSERT_TRUE(headingInk.isValid());
    EXPECT_NEAR(
        headingInk.height(),
        faqInkHeight(QString::fromUtf8(gettingStarted), 20, accent, heading.pixelColor(0, 0), 120),
        1);
    // Centred.
    EXPECT_NEAR(headingInk.center().x(), heading.width() / 2, 3);

    QTest::mouseClick(page->questions()[3]->header(), Qt::LeftButton);
    processEvents();
    // A pixel close to the tile's corner, away from the text, shows its background colour.
    const QColor open = page->questions()[3]->grab().toImage().pixelColor(2, 2);
    // The conversion to std::string makes this compare the text; two plain character pointers
    // would be compared by address.
    EXPECT_EQ(open.rgba(),
              GetParam().appKey == std::string("corvalen") ? kFaqOpenProduct : kFaqOpenSecondBrand);
    // The answer: 25 px above its first line, text at 16 px.
    HtmlView *answer = page->questions()[3]->answer();
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(waitForLayout(page));
    const QRect ink = faqInk(faqDrawn(&app().window, answer), Qt::black, 200);
    // The first ink may start up to 8 px below the 25 px of space, because letters do not fill
    // their line to the top.
    EXPECT_GE(ink.top(), 25);
    EXPECT_LE(ink.top(), 25 + 8);
    EXPECT_GE(answer->height() - ink.bottom(), 25);
    saveContentScreenshot(&app().window, QStringLiteral("faq_open_") + shot);

    // A forced load of an emptied FAQ (the button itself shows only once it is empty).
    serve("faq", GetParam().language, Json::array());
    // click() works on a hidden button, which a simulated mouse click at its position would not do
    // reliably.
    page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->emptyLabel()->isVisible(); }));
    processEvents();
    saveContentScreenshot(&app().window, QStringLiteral("faq_empty_") + shot);
    // The translation store is shared, so English is put back for the tests that follow.
    TranslationStore::shared().setLanguage(QStringLiteral("en"));
}

INSTANTIATE_TEST_SUITE_P(BrandsAndLanguages, FaqScreens,
                         ::testing::Values(FaqShotRow{"product", "corvalen", "en"},
                                           FaqShotRow{"productChinese", "corvalen", "zh_hans"},
                                           FaqShotRow{"secondBrand", "ruvo", "en"},
                                           FaqShotRow{"secondBrandChinese", "ruvo", "zh_hans"}),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace faqpage_test

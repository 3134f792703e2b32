// The start page: the address test, what typed text opens, the bookmarks with their
// pictures from the demo service, and the add dialog.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include "app/content/startpage.h"
#include "app/content/state/weblogo.h"
#include "app/ui/confirmdialog.h"
#include "tests/app/shell/launcherfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/json/boundedjson.h"
#include "tools/demo-service/weblogo.h"

using namespace corvalen;
using namespace corvalen::app;
using namespace corvalen::testing;

namespace startpage_test {

// Builds {"config": {key: value}} and gives it to the shared RemoteConfig. A key that is not in
// values stays absent, which the tables below treat as another case than a key with an empty text,
// so callers leave a key out instead of passing "".
void configure(const QList<std::pair<const char *, QString>> &values)
{
    Json config;
    config["config"] = Json::object();
    for (const auto &[key, value] : values)
        config["config"][key] = value.toStdString();
    RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
}

constexpr char kSearch[] = "https://search.test/find?q=";

void saveStartPageShot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    // QImage::save() creates no directories, so the folder has to exist first.
    QDir().mkpath(dir);
    const QImage shot = widget->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// --- the address test ---

struct UrlRow {
    const char *name;
    const char *text;
    const char *pattern; // nullptr: not configured
    bool matches;
};

class StartPageLooksLikeUrl : public ApiEnv, public ::testing::WithParamInterface<UrlRow> {};

TEST_P(StartPageLooksLikeUrl, FollowsThePattern)
{
    // A null pattern leaves url_regex out and tests the built-in rule. An empty one is configured,
    // and the table expects it to match nothing.
    if (GetParam().pattern)
        configure({{"url_regex", QString::fromUtf8(GetParam().pattern)}});
    EXPECT_EQ(looksLikeUrl(QString::fromUtf8(GetParam().text)), GetParam().matches);
}

// The built-in rule must cover the whole text, ignores case and wants a dot before an ending of at
// least two letters; a port of six digits is too long. The newline row matters because a plain $
// in a regular expression also matches before a final newline. A configured pattern may match
// anywhere but respects case: "hi\." is found in "say hi.there" and not in "HI.there". The
// unparsable "([" brings back the built-in rule, so example.com passes and "foo bar" does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, StartPageLooksLikeUrl,
    ::testing::Values(UrlRow{"BareHost", "example.com", nullptr, true},
                      UrlRow{"HostPathQuery", "example.com/a?b", nullptr, true},
                      UrlRow{"SubdomainsAndDash", "a-b.c.example.org", nullptr, true},
                      UrlRow{"IpPortPathQuery", "10.0.0.1:8080/x?y=1#z", nullptr, true},
                      UrlRow{"FragmentOnly", "example.com#top", nullptr, true},
                      UrlRow{"Empty", "", nullptr, false},
                      UrlRow{"Space", "foo bar", nullptr, false},
                      UrlRow{"SpaceInPath", "example.com/a b", nullptr, false},
                      UrlRow{"NoDot", "localhost", nullptr, false},
                      UrlRow{"OneLetterTld", "example.c", nullptr, false},
                      UrlRow{"DigitTld", "example.c0m", nullptr, false},
                      UrlRow{"PortTooLong", "example.com:123456", nullptr, false},
                      UrlRow{"ThreeNumberGroups", "1.2.3", nullptr, false},
                      UrlRow{"Ampersand", "a&b#c", nullptr, false},
                      UrlRow{"WithScheme", "https://example.com", nullptr, false},
                      UrlRow{"TrailingNewline", "example.com\n", nullptr, false},
                      UrlRow{"UpperCaseHost", "EXAMPLE.COM", nullptr, true},
                      UrlRow{"UnanchoredMatchesAnywhere", "say hi.there", "hi\\.", true},
                      UrlRow{"ConfiguredIsCaseSensitive", "HI.there", "hi\\.", false},
                      UrlRow{"NeverMatching", "example.com", "(?!)", false},
                      UrlRow{"EmptyPatternMatchesNothing", "example.com", "", false},
                      UrlRow{"BrokenPatternFallsBack", "example.com", "([", true},
                      UrlRow{"BrokenPatternFallsBackRejects", "foo bar", "([", false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- what typed text opens ---

struct AddressRow {
    const char *name;
    const char *text;
    const char *pattern; // nullptr: not configured
    const char *address; // "~" stands for the search address
};

class StartPageAddressFor : public ApiEnv, public ::testing::WithParamInterface<AddressRow> {};

TEST_P(StartPageAddressFor, NormalisesOrSearches)
{
    platform::Settings::instance().setForTesting("web_search_url", kSearch);
    if (GetParam().pattern)
        configure({{"url_regex", QString::fromUtf8(GetParam().pattern)}});
    QString expected = QString::fromUtf8(GetParam().address);
    expected.replace(QLatin1Char('~'), QLatin1String(kSearch));
    EXPECT_EQ(startPageAddress(QString::fromUtf8(GetParam().text)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StartPageAddressFor,
    ::testing::Values(
        AddressRow{"BareHost", "example.com", nullptr, "https://example.com"},
        AddressRow{"IpPortPathQuery", "10.1.2.3:8080/p?q=1", nullptr,
                   "https://10.1.2.3:8080/p?q=1"},
        AddressRow{"SchemeUnchanged", "http://Example.com/A", nullptr, "http://Example.com/A"},
        AddressRow{"MailUnchanged", "mailto:a@b.test", nullptr, "mailto:a@b.test"},
        AddressRow{"HostAndPortCountsAsScheme", "localhost:8080", nullptr, "localhost:8080"},
        AddressRow{"SpaceIsEncoded", "foo bar", nullptr, "~foo%20bar"},
        AddressRow{"AmpersandAndHashStayInTheQuery", "a&b#c", nullptr, "~a%26b%23c"},
        AddressRow{"PlaceholderStaysAsTyped", "{{platform}}", nullptr, "~%7B%7Bplatform%7D%7D"},
        AddressRow{"NonAsciiIsUtf8", "café", nullptr, "~caf%C3%A9"},
        AddressRow{"NeverMatchingPatternSearches", "example.com", "(?!)", "~example.com"},
        AddressRow{"Empty", "", nullptr, "~"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the sections over the app root, the demo service and the URL launcher ---

class StartPageEnv : public LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        platform::Settings::instance().setForTesting("web_search_url", kSearch);
        // The request log outlives a single test, so it is emptied here; the tests compare it as a
        // whole with the sites they asked for.
        demo::webLogoRequests().clear();
    }

    void TearDown() override
    {
        // The limit is not held by the fixture, so a test that raised it to eight seconds would
        // pass it on to the next one without this.
        setBookmarkLogoLimitForTesting(kWebLogoLimit);
        LauncherFixture::TearDown();
    }

    // The section of a page of the app root (dialogs need its navigator).
    StartPageSections *sections()
    {
        // Built at the first call and not in SetUp(), so a test can store bookmarks or change the
        // configuration before the sections exist. After relaunch() the pointer is null and the
        // next call builds a new widget. The page is the parent and owns it.
        if (!m_sections) {
            toolkit::Page *home = app().topPage();
            EXPECT_NE(home, nullptr);
            m_sections = new StartPageSections(home);
            // No layout of the page places this widget, so it gets its size by hand and is raised
            // above the page's other children.
            m_sections->setGeometry(0, 0, kWindowWidth, m_sections->sizeHint().height());
            m_sections->show();
            m_sections->raise();
            processEvents();
        }
        return m_sections;
    }
    BookmarksSection *section() { return sections()->bookmarks(); }

    // A new store over the same backing, as after a restart, and a new section reading it.
    void relaunch()
    {
        // The old sections go before the store they used is replaced. Deleting is harmless if none
        // were built yet, as the pointer is then null.
        delete m_sections.data();
        resetKeyValueStoreInstanceForTesting();
        // The new store wraps the same m_preferences, so what was written before is still there
        // while anything held only in memory is lost.
        m_store =
            keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(m_preferences));
        toolkit::ServiceLocator::instance().registerSingleton<KeyValueStore>(m_store);
        processEvents();
    }

    // Reads the backing directly and not through the store, so it shows what was really written.
    // An entry that is no string is returned as its JSON text and makes a comparison fail instead
    // of throwing. A missing key and an empty list look the same here; stored() tells them apart.
    QStringList storedTexts() const
    {
        QStringList out;
        const auto it = m_preferences->values.find("bookmarks");
        if (it != m_preferences->values.end() && it->is_array())
            for (const auto &v : *it)
                out << QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
        return out;
    }
    // True for a saved empty list too. That separates a user who removed all bookmarks from a
    // fresh install, which shows the default.
    bool stored() const { return m_preferences->values.contains("bookmarks"); }
    // Counts the writes recorded by the fake preferences, so a test can prove that a step saved
    // once, twice or not again.
    int saves() const { return int(m_preferences->calls.count(QStringLiteral("set:bookmarks"))); }

    // The tests call this before they first touch the section, so that it finds the list when it
    // is built.
    void storeBookmarks(const QStringList &texts)
    {
        ASSERT_TRUE(
            runTask(m_store->setStringList(QStringLiteral("bookmarks"), texts)).value_or(false));
    }

    // Lists the bookmarks in view, not those stored: slots without a bookmark are skipped, and
    // with six stored bookmarks five titles come back.
    QStringList titles()
    {
        QStringList out;
        for (int i = 0; i < kBookmarkSlots; ++i)
            if (BookmarkTile *tile = section()->tileAt(i))
                out << tile->title();
        return out;
    }

    // Gives null when there is no add tile, as with five bookmarks in view, or when no dialog
    // appears in time. It uses EXPECT because a fatal ASSERT can't be used in a function that
    // returns a value; callers check the result themselves.
    ConfirmDialog *openAddDialog()
    {
        QAbstractButton *add = section()->addTile();
        EXPECT_NE(add, nullptr);
        if (!add)
            return nullptr;
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([this]() { return rootTop<ConfirmDialog>() != nullptr; }));
        return rootTop<ConfirmDialog>();
    }

    // Types into the fields key by key, confirms and waits until the dialog has closed. The
    // picture may still be loading on return, so callers wait for loadingLogos where it matters.
    // An empty name types nothing and leaves the field blank. A failed ASSERT leaves only this
    // helper, not the calling test.
    void addThroughDialog(const QString &name, const QString &address)
    {
        ConfirmDialog *dialog = openAddDialog();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_name_field")),
                         name);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_url_field")),
                         address);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this]() { return rootTop<ConfirmDialog>() == nullptr; }));
    }

    // Not an owner: it turns null by itself when the page or relaunch() deletes the sections,
    // which is what makes sections() build new ones.
    QPointer<StartPageSections> m_sections;
};

struct SwitchRow {
    const char *name;
    const char *search;   // nullptr: not configured
    const char *bookmark; // nullptr: not configured
    bool searchShown;
    bool bookmarksShown;
};

class StartPageSwitches : public StartPageEnv, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(StartPageSwitches, ShowTheSectionsOrTheGap)
{
    QList<std::pair<const char *, QString>> values;
    if (GetParam().search)
        values.append({"search_bar_status", QString::fromLatin1(GetParam().search)});
    if (GetParam().bookmark)
        values.append({"bookmark_section_status", QString::fromLatin1(GetParam().bookmark)});
    configure(values);
    StartPageSections *s = sections();
    // Applies the switches just configured, also if the sections had been built before.
    s->rebuild();
    // isVisibleTo() asks whether the child would show if s did, so the result doesn't depend on
    // the state of the window.
    EXPECT_EQ(s->searchBar()->isVisibleTo(s), GetParam().searchShown);
    EXPECT_EQ(s->bookmarks()->isVisibleTo(s), GetParam().bookmarksShown);
    EXPECT_EQ(s->gap()->isVisibleTo(s), !GetParam().bookmarksShown);
    EXPECT_EQ(s->gap()->height(), 10);
}

// An absent switch means on, an empty one off. "TRUE" and "On" show that case is ignored.
INSTANTIATE_TEST_SUITE_P(Config, StartPageSwitches,
                         ::testing::Values(SwitchRow{"BothAbsent", nullptr, nullptr, true, true},
                                           SwitchRow{"SearchOff", "off", nullptr, false, true},
                                           SwitchRow{"BookmarksZero", nullptr, "0", true, false},
                                           SwitchRow{"OnSpelledOut", "TRUE", "On", true, true},
                                           SwitchRow{"EmptyIsOff", "", "", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartPageEnv, TypedAddressesReachTheLauncherNormalisedOrAsSearches)
{
    WebSearchBar *bar = sections()->searchBar();
    EXPECT_EQ(bar->field()->placeholderText(), translate(QStringLiteral("web_search_label")));
    QTest::keyClicks(bar->field(), QStringLiteral("example.com/a?b"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    // The launch arrives through the event loop, so the test waits for the count before it looks
    // at the address.
    ASSERT_TRUE(waitUntil([this]() { return m_launcher->launched.size() == 1; }));
    EXPECT_EQ(m_launcher->launched.front(), QUrl(QStringLiteral("https://example.com/a?b")));
    EXPECT_EQ(bar->field()->text(), QStringLiteral("example.com/a?b"));

    // setText() replaces the first address, which stays in the field after opening; typed keys
    // would be added to it.
    bar->field()->setText(QStringLiteral("foo bar"));
    QTest::mouseClick(bar->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return m_launcher->launched.size() == 2; }));
    // The default text form of a QUrl would show %20 as a space, so the fully encoded form is
    // compared.
    EXPECT_EQ(m_launcher->launched.back().toString(QUrl::FullyEncoded),
              QString::fromLatin1(kSearch) + QStringLiteral("foo%20bar"));

    // The query never reaches the analytics event.
    const auto events = eventsNamed(QStringLiteral("launch_url"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("url")).toString(),
              QStringLiteral("https://example.com/a"));
    EXPECT_EQ(events[1].parameters.value(QStringLiteral("url")).toString(),
              QStringLiteral("https://search.test/find"));
}

TEST_F(StartPageEnv, APressOutsideTheBoxTakesItsFocus)
{
    // A widget gets keyboard focus only in an active window.
    app().window.activateWindow();
    WebSearchBar *bar = sections()->searchBar();
    bar->field()->setFocus();
    ASSERT_TRUE(waitUntil([bar]() { return bar->field()->hasFocus(); }));
    // With nothing stored the default bookmark fills slot 0, so there is a tile to press outside
    // the search box.
    QTest::mouseClick(section()->tileAt(0), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(bar->field()->hasFocus());
}

TEST_F(StartPageEnv, AFreshInstallShowsTheDefaultAndRemovingItStoresAnEmptyList)
{
    EXPECT_FALSE(stored());
    EXPECT_EQ(titles(), QStringList{translate(QStringLiteral("google_search"))});
    EXPECT_TRUE(section()->tileAt(0)->showsLogo());
    EXPECT_EQ(section()->addTileSlot(), 1);
    // The remove badges exist only in edit mode.
    EXPECT_EQ(section()->removeBadgeAt(0), nullptr);

    QTest::mouseClick(section()->tileAt(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return m_launcher->launched.size() == 1; }));
    EXPECT_EQ(m_launcher->launched.front().host(), QStringLiteral("www.google.com"));

    QTest::mouseClick(section()->editToggle(), Qt::LeftButton);
    EXPECT_TRUE(section()->state().editing);
    ASSERT_NE(section()->removeBadgeAt(0), nullptr);
    // A badge reaches 3 above and 5 beyond its tile.
    const QRect tile(section()->tileAt(0)->mapTo(section(), QPoint()),
                     section()->tileAt(0)->size());
    const QRect badge(section()->removeBadgeAt(0)->mapTo(section(), QPoint()),
                      section()->removeBadgeAt(0)->size());
    EXPECT_EQ(badge.top(), tile.top() - 3);
    EXPECT_EQ(badge.right(), tile.right() + 5);
    // While editing a tile opens nothing.
    QTest::mouseClick(section()->tileAt(0), Qt::LeftButton);
    // Gives an unwanted launch the chance to arrive before the count is checked.
    processEvents();
    EXPECT_EQ(m_launcher->launched.size(), 1);

    QTest::mouseClick(section()->removeBadgeAt(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return stored(); }));
    EXPECT_EQ(storedTexts(), QStringList());
    EXPECT_TRUE(titles().isEmpty());

    // The stored empty list must win over the default after a restart, so slot 0 then holds the
    // add tile.
    relaunch();
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_EQ(section()->addTileSlot(), 0);
    ASSERT_NE(section()->addTile(), nullptr);
}

TEST_F(StartPageEnv, TheDefaultComesBackUnchangedOnceThePreferenceIsGone)
{
    // The list removed from here began as the default. If the removal changed the default itself,
    // the last check would find no title.
    section()->removeBookmark(0);
    ASSERT_TRUE(waitUntil([this]() { return stored(); }));
    ASSERT_TRUE(runTask(m_store->remove(QStringLiteral("bookmarks"))).value_or(false));
    relaunch();
    EXPECT_EQ(titles(), QStringList{translate(QStringLiteral("google_search"))});
}

TEST_F(StartPageEnv, StoredTextsThatAreNoObjectsAreSkippedAndDroppedAtTheNextSave)
{
    // Three texts are unusable: broken JSON, an array and a bare JSON string. The last object is
    // kept although its picture is not valid base64; it just shows no logo.
    storeBookmarks(
        {QStringLiteral("not json"), QStringLiteral("[1]"), QStringLiteral("\"text\""),
         QStringLiteral(R"({"title":"{{platform}}","link":"a.test","logo":""})"),
         QStringLiteral(R"({"title":"B","link":"b.test","logo":"data:image/png;base64,!!"})")});
    // A title that is no key shows as stored, placeholders unfilled.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("{{platform}}"), QStringLiteral("B")}));
    EXPECT_FALSE(section()->tileAt(1)->showsLogo());
    section()->setEditing(true);
    // Position 1 counts the kept bookmarks, so this removes B and not the stored text "[1]". The
    // save that follows writes the one bookmark left and drops the three unusable texts.
    section()->removeBookmark(1);
    ASSERT_TRUE(waitUntil([this]() { return storedTexts().size() == 1; }));
    // The text is compared whole, so the order of the keys must survive reading and writing too.
    EXPECT_EQ(storedTexts(),
              QStringList{QStringLiteral(R"({"title":"{{platform}}","link":"a.test","logo":""})")});
}

TEST_F(StartPageEnv, FiveBookmarksLeaveNoAddTileUntilOneIsRemoved)
{
    QStringList five;
    // Six bookmarks, T0 to T5, one more than the section has room for.
    for (int i = 0; i < 6; ++i)
        five << QString::fromStdString(
            makeBookmark(QStringLiteral("T%1").arg(i), QStringLiteral("t%1.test").arg(i)).dump());
    storeBookmarks(five);
    EXPECT_EQ(titles().size(), 5);
    EXPECT_EQ(section()->addTile(), nullptr);
    section()->setEditing(true);
    section()->removeBookmark(0);
    // The sixth, unseen so far, moves into view: still no room.
    EXPECT_EQ(section()->addTile(), nullptr);
    // T2 to T5 remain, so slots 0 to 3 are taken and the add tile appears in slot 4.
    section()->removeBookmark(0);
    EXPECT_EQ(section()->addTileSlot(), 4);
    ASSERT_TRUE(waitUntil([this]() { return storedTexts().size() == 4; }));
}

TEST_F(StartPageEnv, TheAddDialogOpensOnItsNameFieldAndNamesItsFields)
{
    app().window.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus check below needs this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app().window));
    ConfirmDialog *dialog = openAddDialog();
    ASSERT_NE(dialog, nullptr);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_name_field"));
    auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_url_field"));
    ASSERT_TRUE(name && url);
    EXPECT_TRUE(waitUntil([name]() { return QApplication::focusWidget() == name; }))
        << "typing goes into the name";
    // The accessible name is what a screen reader reads out for the field.
    EXPECT_EQ(name->accessibleName(), translate(QStringLiteral("bookmark_popup_name")));
    EXPECT_EQ(url->accessibleName(), translate(QStringLiteral("bookmark_popup_url")));
}

TEST_F(StartPageEnv, TheAddDialogNeedsAnAddressAndTitlesABlankNameWithIt)
{
    ConfirmDialog *dialog = openAddDialog();
    ASSERT_NE(dialog, nullptr);
    auto *required = dialog->findChild<QWidget *>(QStringLiteral("bookmark_url_required"));
    ASSERT_NE(required, nullptr);
    EXPECT_TRUE(required->isVisibleTo(dialog));
    auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_url_field"));
    // Spaces alone count as no address, so confirming must leave the dialog open.
    QTest::keyClicks(url, QStringLiteral("   "));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(rootTop<ConfirmDialog>(), dialog);
    EXPECT_TRUE(section()->state().newBookmarkUrlEmpty);

    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_name_field")),
                     QStringLiteral("  "));
    // The field now holds "   github.com "; the state keeps the address without the spaces on
    // either side.
    QTest::keyClicks(url, QStringLiteral("github.com "));
    EXPECT_FALSE(required->isVisibleTo(dialog));
    EXPECT_EQ(section()->state().newBookmarkUrl, QStringLiteral("github.com"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return rootTop<ConfirmDialog>() == nullptr; }));
    // Closing resets the typed address, so that the next dialog doesn't start with the old one.
    EXPECT_TRUE(section()->state().newBookmarkUrlEmpty);

    EXPECT_EQ(titles(), (QStringList{translate(QStringLiteral("google_search")),
                                     QStringLiteral("github.com")}));
    // The default bookmark holds position 0, so the new one and its loading mark are at 1.
    ASSERT_TRUE(waitUntil([this]() { return !section()->state().loadingLogos.contains(1); }));
    EXPECT_TRUE(section()->tileAt(1)->showsLogo());
    EXPECT_EQ(demo::webLogoRequests(), QStringList{QStringLiteral("github.com")});
    // One save comes from adding the bookmark without a picture, the second from the picture's
    // arrival.
    ASSERT_TRUE(waitUntil([this]() { return saves() == 2; }));
    const auto saved = toolkit::parseBoundedJson(storedTexts().value(1).toStdString());
    ASSERT_TRUE(saved);
    EXPECT_EQ(bookmarkText(*saved.value, "link"), QStringLiteral("github.com"));
    EXPECT_FALSE(bookmarkText(*saved.value, "logo").isEmpty());
    // In alphabetical order "link" would come first, so this shows that the keys keep the order in
    // which they were set.
    EXPECT_EQ(saved.value->begin().key(), "title");

    // The next dialog starts empty; a cancel adds nothing.
    dialog = openAddDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(
        dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_url_field"))->text().isEmpty());
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return rootTop<ConfirmDialog>() == nullptr; }));
    EXPECT_EQ(titles().size(), 2);
}

TEST_F(StartPageEnv, ALogoSlowerThanTheLimitEndsTheSpinnerAndSavesNothing)
{
    // Started before the fetch is, so a slow machine only makes the wait look longer.
    QElapsedTimer since;
    since.start();
    addThroughDialog(QStringLiteral("Slow"), QStringLiteral("slow.example.net"));
    ASSERT_NE(section()->tileAt(1), nullptr);
    EXPECT_TRUE(section()->tileAt(1)->loading());
    // The bookmark is saved at once, without waiting for its picture.
    ASSERT_TRUE(waitUntil([this]() { return saves() == 1; }));
    // The wait is longer than the usual limit, so the spinner ends by that limit and not by the
    // test giving up.
    ASSERT_TRUE(waitUntil([this]() { return !section()->state().loadingLogos.contains(1); },
                          std::chrono::seconds(8)));
    EXPECT_GE(since.elapsed(), 2800); // a coarse timer may fire up to 5% early
    EXPECT_FALSE(section()->tileAt(1)->loading());
    EXPECT_FALSE(section()->tileAt(1)->showsLogo());
    EXPECT_EQ(bookmarkText(section()->state().bookmarks[1], "logo"), QString());
    processEvents();
    // Still the one save from adding: running out of time changes nothing worth storing.
    EXPECT_EQ(saves(), 1);
}

TEST_F(StartPageEnv, ALatePictureIsNotGivenToTheBookmarkThatMovedIntoItsPlace)
{
    // Both slow sites answer with a picture, in time.
    setBookmarkLogoLimitForTesting(std::chrono::seconds(8));
    addThroughDialog(QString(), QStringLiteral("slow.example.net"));
    addThroughDialog(QString(), QStringLiteral("b.slow.example.net"));
    ASSERT_EQ(section()->state().loadingLogos, (QSet<int>{1, 2}));

    QTest::mouseClick(section()->editToggle(), Qt::LeftButton);
    // Removing position 1 moves b.slow.example.net from 2 to 1, while its fetch still runs under
    // the mark 2.
    QTest::mouseClick(section()->removeBadgeAt(1), Qt::LeftButton);
    EXPECT_EQ(section()->tileAt(1)->title(), QStringLiteral("b.slow.example.net"));
    // Marks keep their positions: the one of the bookmark that moved stays behind.
    EXPECT_EQ(section()->state().loadingLogos, QSet<int>{2});
    EXPECT_FALSE(section()->tileAt(1)->loading());
    ASSERT_TRUE(waitUntil([this]() { return section()->state().loadingLogos.isEmpty(); },
                          std::chrono::seconds(8)));
    // The answer for position 2 no longer belongs to the bookmark at 1 and is dropped, so that a
    // site never shows another one's picture.
    EXPECT_EQ(bookmarkText(section()->state().bookmarks[1], "logo"), QString());
    EXPECT_FALSE(section()->tileAt(1)->showsLogo());
    EXPECT_EQ(demo::webLogoRequests(), (QStringList{QStringLiteral("slow.example.net"),
                                                    QStringLiteral("b.slow.example.net")}));
    ASSERT_EQ(storedTexts().size(), 2);
    // Equal to a newly made bookmark without a logo, so nothing of the late picture reached the
    // store either.
    EXPECT_EQ(storedTexts().value(1),
              QString::fromStdString(makeBookmark(QStringLiteral("b.slow.example.net"),
                                                  QStringLiteral("b.slow.example.net"))
                                         .dump()));
}

TEST_F(StartPageEnv, ASectionGoneBeforeItsPictureDropsIt)
{
    setBookmarkLogoLimitForTesting(std::chrono::seconds(8));
    addThroughDialog(QString(), QStringLiteral("slow.example.net"));
    ASSERT_TRUE(waitUntil([this]() { return saves() == 1; }));
    // Watches the section itself, to show that it goes with its parent while the fetch is still
    // running.
    QPointer<BookmarksSection> gone(section());
    delete m_sections.data();
    EXPECT_TRUE(gone.isNull());
    // The stored list keeps the bookmark without a picture; no late save follows.
    EXPECT_EQ(saves(), 1);
}

// --- the web-logo fetch against the demo service ---

struct LogoRow {
    const char *name;
    const char *address;
    bool logo;
    const char *error; // what onError gets; nullptr: not called
};

class StartPageWebLogo : public StartPageEnv, public ::testing::WithParamInterface<LogoRow> {};

TEST_P(StartPageWebLogo, GivesTheLogoOrTheReason)
{
    // Lists and not single values, so that a callback called twice would show as well.
    QStringList logos;
    QStringList errors;
    std::function<void(const QString &)> onLogo = [&logos](const QString &l) { logos << l; };
    std::function<void(const QString &)> onError = [&errors](const QString &e) { errors << e; };
    ASSERT_TRUE(runTask(fetchWebLogo(QString::fromLatin1(GetParam().address), onLogo, onError)));
    EXPECT_EQ(logos.size(), GetParam().logo ? 1 : 0);
    if (GetParam().logo) {
        // The text must also decode to a real picture; being non-empty is not enough.
        EXPECT_FALSE(bookmarkLogoPixmap(logos.value(0)).isNull());
    }
    EXPECT_EQ(errors, GetParam().error ? QStringList{QString::fromLatin1(GetParam().error)}
                                       : QStringList());
    EXPECT_EQ(demo::webLogoRequests(), QStringList{QString::fromLatin1(GetParam().address)});
}

INSTANTIATE_TEST_SUITE_P(Sites, StartPageWebLogo,
                         ::testing::Values(LogoRow{"Known", "github.com", true, nullptr},
                                           LogoRow{"SubdomainOfKnown", "https://www.github.com/x",
                                                   true, nullptr},
                                           LogoRow{"Unknown", "nowhere.invalid", false, "no logo"}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- screenshots for a person to look at ---

class StartPageShots : public StartPageEnv, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        // The key has to be in place before the base SetUp() runs, so that the fixture starts with
        // this brand.
        m_appKey = QString::fromLatin1(GetParam());
        StartPageEnv::SetUp();
    }
};

TEST_P(StartPageShots, StartPageEditModeAndAddDialog)
{
    const QString brand = QString::fromLatin1(GetParam());
    if (brand == QLatin1String("ruvo")) {
        // The second brand's home carries the sections itself.
        auto *home = qobject_cast<HomePage *>(app().topPage());
        ASSERT_NE(home, nullptr);
        // Storing the home's own sections here makes sections() and all helpers work on them
        // instead of building a second set over the page.
        m_sections = qobject_cast<StartPageSections *>(home->header());
        ASSERT_NE(m_sections, nullptr);
    } else {
        // These sections lie on top of the home page, whose content would show through in the
        // picture without a filled background.
        sections()->setAutoFillBackground(true);
    }
    // One site with a logo and one without, so the pictures show both kinds of tile, the second
    // with a title too long for it.
    addThroughDialog(QStringLiteral("GitHub"), QStringLiteral("github.com"));
    addThroughDialog(QStringLiteral("A site with a long name"), QStringLiteral("nowhere.invalid"));
    // Waits for both fetches, so no spinner is caught in the pictures.
    ASSERT_TRUE(waitUntil([this]() { return section()->state().loadingLogos.isEmpty(); }));
    // The default bookmark and the two added ones.
    EXPECT_EQ(titles().size(), 3);
    saveStartPageShot(&app().window, QStringLiteral("startpage_") + brand);

    section()->setEditing(true);
    EXPECT_NE(section()->removeBadgeAt(2), nullptr);
    saveStartPageShot(&app().window, QStringLiteral("startpage_edit_") + brand);
    section()->setEditing(false);

    ConfirmDialog *dialog = openAddDialog();
    ASSERT_NE(dialog, nullptr);
    saveStartPageShot(&app().window, QStringLiteral("startpage_add_dialog_empty_") + brand);
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_name_field")),
                     QStringLiteral("Wikipedia"));
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("bookmark_url_field")),
                     QStringLiteral("wikipedia.org"));
    saveStartPageShot(&app().window, QStringLiteral("startpage_add_dialog_") + brand);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(Brands, StartPageShots, ::testing::Values("corvalen", "ruvo"));

} // namespace startpage_test

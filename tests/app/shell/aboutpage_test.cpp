// The about page: logo, version and purpose, the update button and the staff sections by
// role.
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/dnsfasttest.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/largescreen.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/aboutpage.h"
#include "app/shell/diagnosticspage.h"
#include "app/shell/updatecheck.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "tests/app/shell/settingsfixture.h"
#include "tests/support/drawn.h"
#include "tests/support/userrecords.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/ui/navigatorobserver.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace std::chrono_literals;

namespace corvalen::testing {
namespace aboutpage_test {

// Opens the about page in a test app and checks what it shows to ordinary users and to staff, by
// asking its widgets, recording pushed routes and measuring rendered pixels. openAbout() puts a
// user with the wanted roles into the UserModel before the page opens, and those roles decide
// whether the diagnostics and DNS test sections exist. A later setUser() also reaches a page that
// is already open. The large-screen flag and the device identity outlive a page, so the tests that
// change them put them back. Layout and scrolling settle in the event loop, which is why
// processEvents() comes before geometry is read or the window is grabbed.
class AboutPageFixture : public SettingsPagesFixture {
protected:
    void TearDown() override
    {
        SettingsPagesFixture::TearDown();
        // Comes after the base teardown, so work recorded while the app closes is cleared as well
        // and does not reach the next test.
        toolkit::resetPendingWorkForTesting();
    }

    AboutPage *openAbout(QStringList roles = {})
    {
        app();
        // Without roles no user is set, and the page opens with the user state the app already
        // has.
        if (!roles.isEmpty()) {
            UserRecord user =
                userRecord(QStringLiteral("u1"), QStringLiteral("staff"), QStringLiteral("t1"));
            user.roles = QSet<QString>(roles.begin(), roles.end());
            app().root->models()->lookup<UserModel>()->setUser(user);
        }
        return open<AboutPage>(QStringLiteral("/about"));
    }
};

using AboutPageLook = AboutPageFixture;

TEST_F(AboutPageLook, VersionPurposeAndLogo)
{
    auto *page = openAbout();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->versionLabel()->text(), QStringLiteral("Version 2.3.4"));
    EXPECT_EQ(page->versionLabel()->font().weight(), QFont::Bold);
    EXPECT_EQ(page->versionLabel()->font().pixelSize(), 20);
    EXPECT_EQ(page->intentLabel()->text(), translate(QStringLiteral("app_intent")));
    EXPECT_EQ(page->intentLabel()->font().pixelSize(), 16);
    // The logo is resolved asynchronously and may be there already. Waiting without this check
    // would then run into the timeout, because the signal has already been sent.
    if (page->resolvedLogo().isEmpty()) {
        QSignalSpy resolved(page, &AboutPage::logoResolved);
        ASSERT_TRUE(resolved.wait(5000));
    }
    EXPECT_EQ(page->resolvedLogo(), QStringLiteral("assets/images/alias/corvalen/logo_en.png"));
    EXPECT_FALSE(page->logo()->pixmap().isNull());
    ASSERT_NE(page->updateButton(), nullptr);
    EXPECT_EQ(page->updateButton()->text(), translate(QStringLiteral("update_check")));
}

TEST_F(AboutPageLook, TheReviewSwitchHidesTheUpdateButton)
{
    // The switch's value is JSON text inside the JSON config, hence the raw string. It is applied
    // before the page opens, as the page is expected to come up without the button.
    ASSERT_TRUE(runTask(applyRemoteConfig(
        Json{{"config", {{"app_review_switch", R"({"status":"on","macos":"all"})"}}}},
        QStringLiteral("en"))));
    // Shows that the setting was understood, so a missing button below can be put down to the
    // switch.
    ASSERT_TRUE(RemoteConfig::shared().reviewSwitchOn());
    auto *page = openAbout();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->updateButton(), nullptr);
    // The accessor could return null while a button is still in the tree; the search by object
    // name rules that out.
    EXPECT_TRUE(
        page->findChildren<toolkit::StyledButton *>(QStringLiteral("about_update")).isEmpty());
}

// Both presses must be logged, but only one check may run: two events, one loading popup and one
// result dialog.
TEST_F(AboutPageLook, TwoQuickPressesLogTwiceAndCheckOnce)
{
    auto *page = openAbout();
    ASSERT_NE(page, nullptr);
    struct Pushes final : toolkit::NavigatorObserver {
        QStringList names;
        void didPush(toolkit::Route *route, toolkit::Route *) override
        {
            names << route->options().name;
        }
    } pushes;
    auto *navigator = app().root->rootNavigator();
    // Added once the about page is open, so the page's own push is not recorded. The observer
    // lives on the stack and has to be removed before the test ends.
    navigator->addObserver(&pushes);
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    EXPECT_EQ(eventsNamed(QStringLiteral("check_update")).size(), 2u);
    // Either dialog ends a check, and the test accepts both outcomes.
    ASSERT_TRUE(waitUntil(
        [&]() {
            return pushes.names.contains(QStringLiteral("updateDialog")) ||
                   pushes.names.contains(QStringLiteral("noUpdateDialog"));
        },
        10s))
        << pushes.names.join(u',').toStdString();
    // Gives a second check, had one been started, time to push its popups before they are counted.
    for (int i = 0; i < 5; ++i)
        processEvents();
    navigator->removeObserver(&pushes);
    EXPECT_EQ(pushes.names.count(QStringLiteral("loadingPopup")), 1)
        << pushes.names.join(u',').toStdString();
    EXPECT_EQ(pushes.names.count(QStringLiteral("updateDialog")) +
                  pushes.names.count(QStringLiteral("noUpdateDialog")),
              1)
        << pushes.names.join(u',').toStdString();
    for (const auto &e : eventsNamed(QStringLiteral("check_update")))
        EXPECT_TRUE(e.parameters.isEmpty());
    // Closes the popups the check left open, stopping at the first route that is not a popup.
    while (navigator->currentRoute() && navigator->currentRoute()->isPopup())
        navigator->pop();
    processEvents();
}

// The horizontal middle of what is drawn in `band` (window coordinates) of `shot`: the
// pixels that differ from the band's most common colour.
std::optional<double> inkMiddle(const QImage &shot, const QRect &band)
{
    const TextReading r = readText(shot, band);
    // The bounds start crossed, left beyond the band's right edge and right before its left edge,
    // so a band without ink keeps left > right and gives nullopt.
    int left = band.right() + 1;
    int right = band.left() - 1;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (QColor(shot.pixel(x, y)).rgb() != r.background.rgb()) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    if (left > right)
        return std::nullopt;
    // Pixel columns have a width, so the right edge of the ink is right + 1: columns 10 to 19 give
    // (10 + 19 + 1) / 2 = 15, the middle of a ten-pixel span that starts at 10.
    return (left + right + 1) / 2.0;
}

// The update button's label is drawn in the middle of the page, under the lines above it,
// also on a large screen, where the button is wider than the page's column.
class AboutUpdateButton : public AboutPageFixture, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        // The flag is not part of the page or the window, so it would stay set for the tests that
        // follow.
        setLargeScreen(false);
        AboutPageFixture::TearDown();
    }
};

TEST_P(AboutUpdateButton, SitsInTheMiddle)
{
    setLargeScreen(GetParam());
    auto *page = openAbout();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->updateButton(), nullptr);
    processEvents();
    QWidget *window = &app().window;
    const QImage shot = window->grab().toImage();
    const QRect across = areaIn(window, page->versionLabel()->parentWidget());
    const QRect button = areaIn(window, page->updateButton());
    const QRect version = areaIn(window, page->versionLabel());
    // The band is as high as the button but as wide as the whole column, so a label drawn off
    // centre is measured where it really is and not cut off at the button's box.
    const auto buttonMiddle =
        inkMiddle(shot, QRect(across.left(), button.top(), across.width(), button.height()));
    const auto versionMiddle =
        inkMiddle(shot, QRect(across.left(), version.top(), across.width(), version.height()));
    ASSERT_TRUE(buttonMiddle && versionMiddle);
    // The two pixels of slack are for the glyphs, whose ink seldom fills their advance widths
    // evenly. In a column from 0 to 400, a middle between 198 and 202 passes.
    EXPECT_NEAR(*buttonMiddle, across.left() + across.width() / 2.0, 2.0);
    EXPECT_NEAR(*buttonMiddle, *versionMiddle, 2.0);
    // The button itself, not only its label: its focus frame shows its box.
    EXPECT_NEAR(button.left() + button.width() / 2.0, across.left() + across.width() / 2.0, 1.0);
    EXPECT_TRUE(across.contains(button));
    if (GetParam()) {
        // 400 is a cap, not a fixed width: a column of 360 gives a button of 360.
        EXPECT_EQ(button.width(), std::min(400, across.width()));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, AboutUpdateButton, ::testing::Values(false, true),
                         [](const auto &info) {
                             return info.param ? "LargeScreen" : "SmallScreen";
                         });

struct RoleRow {
    const char *label;
    QStringList roles;
    // Whether the diagnostics section is expected for these roles.
    bool diagnostics;
    bool dnsTest;
};

class AboutPageRoles : public AboutPageFixture, public ::testing::WithParamInterface<RoleRow> {};

TEST_P(AboutPageRoles, EachRoleGetsItsSections)
{
    const RoleRow &row = GetParam();
    auto *page = openAbout(row.roles);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->diagnosticsSection() != nullptr, row.diagnostics);
    EXPECT_EQ(page->dnsTestSection() != nullptr, row.dnsTest);
    // Counts the pages inside the sections as well, so a second copy or one left outside its
    // section is noticed.
    EXPECT_EQ(page->findChildren<DiagnosticsPage *>().size(), row.diagnostics ? 1 : 0);
    EXPECT_EQ(page->findChildren<DnsFastTestPage *>().size(), row.dnsTest ? 1 : 0);
    if (row.diagnostics && row.dnsTest) {
        processEvents();
        // geometry() is relative to the parent, so this comparison relies on both sections having
        // the same parent.
        EXPECT_LT(page->diagnosticsSection()->geometry().top(),
                  page->dnsTestSection()->geometry().top())
            << "the diagnostics first";
    }
    // A language change rebuilds the page; the sections stay the same objects.
    QPointer<QWidget> diagnostics = page->diagnosticsSection();
    // A QPointer becomes null when its widget is deleted, so a section that was deleted and
    // rebuilt cannot pass as the old one, even at the same address. For roles without a section
    // both sides are null.
    QPointer<QWidget> dnsTest = page->dnsTestSection();
    const int refreshes = page->refreshCount();
    // Notifying is enough to cause the rebuild, without a real change of language; the refresh
    // counter shows when it has happened.
    TranslationStore::shared().notifyListeners();
    ASSERT_TRUE(waitUntil([&]() { return page->refreshCount() > refreshes; }));
    EXPECT_EQ(page->diagnosticsSection(), diagnostics.data());
    EXPECT_EQ(page->dnsTestSection(), dnsTest.data());
    saveScreenshot(&app().window, QStringLiteral("about_") + QString::fromLatin1(row.label) +
                                      QLatin1Char('_') + m_appKey);
}

// "tester" opens only the DNS test and "admin" opens both sections, so having both roles adds
// nothing to admin. A role the page does not know, such as "vip", opens none.
INSTANTIATE_TEST_SUITE_P(
    Roles, AboutPageRoles,
    ::testing::Values(RoleRow{"none", {}, false, false},
                      RoleRow{"tester", {QStringLiteral("tester")}, false, true},
                      RoleRow{"admin", {QStringLiteral("admin")}, true, true},
                      RoleRow{
                          "both", {QStringLiteral("tester"), QStringLiteral("admin")}, true, true},
                      RoleRow{"otherRole", {QStringLiteral("vip")}, false, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(AboutPageLook, LosingTheRoleRemovesTheSection)
{
    auto *page = openAbout({QStringLiteral("admin")});
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->diagnosticsSection(), nullptr);
    UserRecord user =
        userRecord(QStringLiteral("u1"), QStringLiteral("staff"), QStringLiteral("t1"));
    user.roles = {QStringLiteral("tester")};
    // The same user id comes back with fewer roles while the page is open. The page has to follow
    // the model, and the wait allows it to do so in a later turn of the event loop.
    app().root->models()->lookup<UserModel>()->setUser(user);
    ASSERT_TRUE(waitUntil([&]() { return page->diagnosticsSection() == nullptr; }));
    // "tester" still allows the DNS test, so only the diagnostics may go.
    EXPECT_NE(page->dnsTestSection(), nullptr);
}

class AboutScreens : public AboutPageFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(AboutScreens, AdminScreenshot)
{
    brand(QString::fromLatin1(GetParam()));
    // A machine id as long as the system's (32 hex digits).
    const DeviceIdentity before = deviceIdentity();
    // The guard restores the identity even when an ASSERT leaves the test early. It captures
    // `before` by reference, which works because `before` is declared first and so outlives it.
    const auto restore = qScopeGuard([&]() { setDeviceIdentityForTesting(before); });
    DeviceIdentity identity = before;
    identity.nativeDeviceId = QStringLiteral("5f0c1e2d3b4a59687766554433221100");
    // Set before the page opens, so that the identity label is built with the long id.
    setDeviceIdentityForTesting(identity);
    auto *page = openAbout({QStringLiteral("admin")});
    ASSERT_NE(page, nullptr);
    if (page->resolvedLogo().isEmpty()) {
        QSignalSpy resolved(page, &AboutPage::logoResolved);
        ASSERT_TRUE(resolved.wait(5000));
    }
    processEvents();
    // The demo's page tour would lie over the page these pictures show: one shown or being
    // set up is skipped. No other can come: this page has none, and home's is dropped once
    // home is no longer on top.
    if (tourShowing()) {
        // A tour can count as showing before its overlay exists. The wait ends when there is an
        // overlay to skip or when the tour is no longer coming.
        ASSERT_TRUE(waitUntil([]() { return currentTourOverlay() != nullptr || !tourShowing(); }));
    }
    if (TourOverlay *tour = currentTourOverlay()) {
        tour->skip();
        ASSERT_TRUE(waitUntil([]() { return currentTourOverlay() == nullptr; }));
        // processEvents() alone may leave deleteLater() requests pending, so they are carried out
        // here, before the pictures are taken.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    processEvents();
    saveScreenshot(&app().window, QStringLiteral("about_admin_") + QString::fromLatin1(GetParam()));
    // Scrolled down to the staff sections.
    for (QScrollArea *area : page->findChildren<QScrollArea *>()) {
        // The page can hold several scroll areas, some of them inside the panels; only one whose
        // content contains the staff sections can bring them into view.
        if (area->widget() && area->widget()->isAncestorOf(page->dnsTestSection())) {
            area->ensureWidgetVisible(page->diagnosticsSection(), 0, 0);
            processEvents();
            saveScreenshot(&app().window,
                           QStringLiteral("about_admin_staff_") + QString::fromLatin1(GetParam()));
            // The panel's buttons (400 wide where there is room) within the view, whole.
            const QRect view(area->viewport()->mapTo(&app().window, QPoint(0, 0)),
                             area->viewport()->size());
            for (SubmitButton *button :
                 page->diagnosticsSection()->findChildren<SubmitButton *>()) {
                area->ensureWidgetVisible(button, 0, 0);
                processEvents();
                // Scrolling moves the content under a viewport that stays put, so the button is
                // mapped again after each scroll while `view` is computed once. Both rectangles
                // are in window coordinates.
                const QRect drawn(button->mapTo(&app().window, QPoint(0, 0)), button->size());
                EXPECT_TRUE(view.contains(drawn)) << button->objectName().toStdString();
                saveScreenshot(&app().window, QStringLiteral("about_admin_") +
                                                  button->objectName() + u'_' +
                                                  QString::fromLatin1(GetParam()));
            }
            // Every line of the device identity gets its height: the native id and its md5
            // wrap to a third line.
            auto *uuid =
                page->diagnosticsSection()->findChild<QLabel *>(QStringLiteral("app_device_uuid"));
            ASSERT_NE(uuid, nullptr);
            area->ensureWidgetVisible(uuid, 0, 0);
            processEvents();
            // heightForWidth() is the height the wrapped text needs at the label's real width;
            // anything less would cut off lines.
            EXPECT_GE(uuid->height(), uuid->heightForWidth(uuid->width()));
            // Makes sure the long id really wrapped, with two pixels of slack: a line spacing of
            // 16 asks for at least 46.
            EXPECT_GE(uuid->height(), 3 * uuid->fontMetrics().lineSpacing() - 2);
            saveScreenshot(&app().window,
                           QStringLiteral("about_admin_uuid_") + QString::fromLatin1(GetParam()));
            // The section titles in the accent, readable as large text on the page.
            for (const char *title : {"setting_brain", "needle_test"}) {
                auto *label = page->diagnosticsSection()->findChild<QLabel *>(QLatin1String(title));
                ASSERT_NE(label, nullptr) << title;
                area->ensureWidgetVisible(label, 0, 0);
                processEvents();
                const TextReading r =
                    readLabel(app().window.grab().toImage(), &app().window, label);
                // Comes before the contrast check, because a ratio taken from a few stray pixels
                // would say nothing about the title.
                EXPECT_GE(r.inkPixels, kMinInkPixels) << title;
                // 3:1 is the least contrast WCAG accepts for large text.
                EXPECT_GE(r.ratio(), 3.0) << title << ": " << r.ink.name().toStdString() << " on "
                                          << r.background.name().toStdString();
            }
            area->ensureWidgetVisible(page->dnsTestSection(), 0, 0);
            processEvents();
            saveScreenshot(&app().window,
                           QStringLiteral("about_admin_dns_") + QString::fromLatin1(GetParam()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, AboutScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace aboutpage_test
} // namespace corvalen::testing

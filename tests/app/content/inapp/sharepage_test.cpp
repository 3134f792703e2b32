// The share page: the referral link and its QR card, the point-plan loads per uid, the
// point plan options and labels, the refer page, the home share card.
#include <cstdlib>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/referapppage.h"
#include "app/foundation/records.h"
#include "app/shell/homepage.h"
#include "app/ui/qrcodeview.h"
#include "tests/app/content/qrdecode.h"
#include "tests/app/content/sharefixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace sharepage_test {

using namespace corvalen;
using namespace corvalen::app;
using namespace corvalen::testing;

// One row of the link table. An unset "configured" leaves the key out of the config, which is not
// the same as an empty string: "" with uid 123 still gives "?u=123", while a missing key gives an
// empty link.
struct LinkCase {
    const char *label;
    std::optional<const char *> configured; // none: not configured
    std::optional<const char *> uid;
    const char *expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that comes with ShareFixture.
class ShareReferralLink : public ShareFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ShareReferralLink, JoinsTheConfiguredLinkAndTheUid)
{
    const LinkCase &c = GetParam();
    Json config = Json::object();
    if (c.configured)
        config["referral_link"] = *c.configured;
    applyConfig(config);
    // nullopt stands for nobody signed in. The link is then empty even when one is configured, so
    // a link without a uid is not handed out.
    const std::optional<QString> uid =
        c.uid ? std::optional<QString>(QString::fromLatin1(*c.uid)) : std::nullopt;
    EXPECT_EQ(referralLink(uid), QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareReferralLink,
    ::testing::Values(LinkCase{"plain", "https://r.test/a", "123", "https://r.test/a?u=123"},
                      LinkCase{"withQuery", "https://r.test/a?x=1", "123",
                               "https://r.test/a?x=1&u=123"},
                      LinkCase{"emptyValue", "", "123", "?u=123"},
                      LinkCase{"notConfigured", std::nullopt, "123", ""},
                      LinkCase{"noUser", "https://r.test/a", std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// An expected nullopt means the plan has no points value at all, which differs from 0: "9" gives
// 0, "12.5" gives nothing.
struct PointsCase {
    const char *label;
    const char *price; // the price map's JSON text
    std::optional<qint64> expected;
};

class SharePointsLabel : public ::testing::TestWithParam<PointsCase> {};

TEST_P(SharePointsLabel, IsTheFloorOfATenth)
{
    // The price goes in as a string that itself holds JSON text, not as a nested object, so
    // reading the inner text is covered as well.
    const PlanPrice plan =
        planFromJson(Json{{"pid", "1"}, {"method", "point"}, {"price", GetParam().price}});
    EXPECT_EQ(pointPlanPointsValue(plan), GetParam().expected);
}

// The points are divided by ten and rounded down: 25 gives 2 and 9 gives 0. A fraction is refused
// rather than rounded, and text and number forms must agree on both counts.
INSTANTIATE_TEST_SUITE_P(
    Rows, SharePointsLabel,
    ::testing::Values(PointsCase{"text25", R"({"points":"25"})", 2},
                      PointsCase{"number25", R"({"points":25})", 2},
                      PointsCase{"nine", R"({"points":"9"})", 0},
                      PointsCase{"fraction", R"({"points":"12.5"})", std::nullopt},
                      PointsCase{"fractionNumber", R"({"points":12.5})", std::nullopt},
                      PointsCase{"absent", R"({"rmb":100})", std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

class SharePageScreen : public ShareFixture {};

TEST_F(SharePageScreen, QrCardEncodesTheReferralLinkAndShowsTheCode)
{
    SharePage *page = openShare("123", Json{{"referral_link", "https://r.test/a?x=1"}});
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->qrCode(), nullptr);
    ASSERT_NE(page->qrCard(), nullptr);
    EXPECT_EQ(decodeQr(page->qrCode()), QStringLiteral("https://r.test/a?x=1&u=123"));
    EXPECT_EQ(page->codeLabel()->text(), QStringLiteral("123"));
    // Code and label must both sit inside the card because the card is what gets saved as a
    // picture. Anything placed beside it would be absent from the file.
    EXPECT_TRUE(page->qrCard()->isAncestorOf(page->qrCode()));
    EXPECT_TRUE(page->qrCard()->isAncestorOf(page->codeLabel()));
}

TEST_F(SharePageScreen, WithoutAConfiguredLinkTheCardHasNoCode)
{
    SharePage *page = openShare("123", Json::object());
    ASSERT_NE(page, nullptr);
    // A missing link removes only the QR widget, and qrCode() is then null, so callers have to
    // check it. The uid stays readable on the card.
    EXPECT_EQ(page->qrCode(), nullptr);
    ASSERT_NE(page->codeLabel(), nullptr);
    EXPECT_EQ(page->codeLabel()->text(), QStringLiteral("123"));
}

TEST_F(SharePageScreen, LoadsPointPlansOncePerUid)
{
    SharePage *page = openShare("123", Json{{"referral_link", "https://r.test/a"}});
    ASSERT_NE(page, nullptr);
    // Both conditions matter: a counted request may still be waiting for its answer, and changing
    // the user in the middle of a load would test something else.
    ASSERT_TRUE(waitUntil([&]() { return pointPlanRequests() == 1 && !store()->loadingPlans(); }));
    ASSERT_TRUE(waitUntil([&]() { return !store()->pointPlans().isEmpty(); }));

    // Same uid: nothing to load.
    users->notifyListeners();
    // Lets queued work run before the user changes. A request wrongly started by the notification
    // would push the total checked further down past 2.
    processEvents();
    // Another user while the page lives: at once, whatever the age of the list.
    UserRecord other = userRecord(QStringLiteral("456"), QStringLiteral("other"),
                                  QString::fromLatin1(demo::kDemoUserToken), {{"status", "ok"}});
    users->setUser(other);
    // The wait accepts more than two requests on purpose. A surplus one then fails in the exact
    // comparison that follows, with the real count shown, instead of as a timeout.
    ASSERT_TRUE(waitUntil([&]() { return pointPlanRequests() >= 2 && !store()->loadingPlans(); }));
    EXPECT_EQ(pointPlanRequests(), 2);
    EXPECT_EQ(page->codeLabel()->text(), QStringLiteral("456"));

    // Signed out: asked again, but the recent list answers.
    users->clearUser();
    processEvents();
    ASSERT_TRUE(waitUntil([&]() { return !store()->loadingPlans(); }));
    EXPECT_EQ(pointPlanRequests(), 2);
    // Without a uid the whole card goes, not just its code, and the state falls back to its
    // signed-out values: no uid, 0 points, the "free" plan type.
    EXPECT_EQ(page->qrCard(), nullptr);
    EXPECT_FALSE(page->state().uid.has_value());
    EXPECT_EQ(page->state().points, 0);
    EXPECT_EQ(page->state().planType, QStringLiteral("free"));
    // With this age limit the list loaded a moment ago still counts as recent, which is why the
    // request count stays at 2.
    EXPECT_EQ(page->state().planMaxAge, kSharePlanMaxAge);
}

// Builds a point plan whose pid doubles as name and weight. The pid must be numeric, as atoi turns
// other text into 0. Pids "1", "2" and "3" get rising weights in list order, and a plan without a
// points label can be recognised by its bare pid.
PlanPrice sharePointPlan(const char *pid, const char *price)
{
    return planFromJson(Json{{"pid", pid},
                             {"method", "point"},
                             {"name", pid},
                             {"weight", std::atoi(pid)},
                             {"price", price}});
}

TEST_F(SharePageScreen, FirstPlanIsChosenAndLabelledByItsPoints)
{
    // A point-plan load marked as running: the page starts none and shows the list it has.
    SharePage *page = openShare("123", Json::object(), QStringLiteral("corvalen"), [this]() {
        // The flag has to be up before the page asks for plans, so it is set in the callback given
        // to openShare and not after the call returns.
        store()->api()->setFetchInProgress(QStringLiteral("planspoint"), true);
        // The point plans are the third list; the first two kinds are left empty. The prices cover
        // a normal value, one that rounds down to 0 and one with no whole number of points.
        store()->setPlans({}, {},
                          {sharePointPlan("1", R"({"points":"25"})"),
                           sharePointPlan("2", R"({"points":"9"})"),
                           sharePointPlan("3", R"({"points":"12.5"})")});
    });
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pointPlanRequests(), 0);
    const auto options = page->planOptions();
    ASSERT_EQ(options.size(), 3);
    // The first plan is selected without any click, and exactly that option must show as checked.
    EXPECT_EQ(page->state().selectedPid, QStringLiteral("1"));
    EXPECT_TRUE(options[0]->isChecked());
    EXPECT_FALSE(options[1]->isChecked());
    const QString unit = translate(QStringLiteral("history_balance"));
    // The spaces around the number make the match exact: 25 points must read as " 2 " before the
    // unit, and a 12 would not pass. The second plan's 9 points show as 0 and are not hidden.
    EXPECT_TRUE(options[0]->text().endsWith(QStringLiteral(" 2 ") + unit))
        << options[0]->text().toStdString();
    EXPECT_TRUE(options[1]->text().endsWith(QStringLiteral(" 0 ") + unit))
        << options[1]->text().toStdString();
    // "12.5" yields no points value, so neither number nor unit is added and the text is just the
    // plan's name.
    EXPECT_EQ(options[2]->text(), QStringLiteral("3"));
    ASSERT_NE(page->redeemButton(), nullptr);

    // QTest clicks the centre by default. Qt's radio buttons and check boxes react only over their
    // mark and label, and with a label as short as "3" the centre of a wide one can miss both.
    QTest::mouseClick(options[2], Qt::LeftButton, {}, QPoint(8, options[2]->height() / 2));
    processEvents();
    EXPECT_EQ(page->state().selectedPid, QStringLiteral("3"));
    // The options are fetched again because a new selection may rebuild the buttons, so pointers
    // taken before the click should not be relied on.
    EXPECT_TRUE(page->planOptions()[2]->isChecked());

    // The choice stays when the list changes.
    store()->setPlans({}, {}, {});
    processEvents();
    EXPECT_TRUE(page->planOptions().isEmpty());
    // The selection is kept as a pid, not as a button or an index, so it outlives the list it was
    // picked from.
    EXPECT_EQ(page->state().selectedPid, QStringLiteral("3"));
    // The flag was raised by hand and no real load is running that would lower it, so the test
    // does so itself.
    store()->api()->setFetchInProgress(QStringLiteral("planspoint"), false);
}

TEST_F(SharePageScreen, EmptyPointListShowsNoOptionNorRedeem)
{
    SharePage *page = openShare("123", Json::object(), QStringLiteral("corvalen"), [this]() {
        // With a load marked as running the page starts none of its own. Otherwise an answer could
        // fill the list and the empty state would be gone.
        store()->api()->setFetchInProgress(QStringLiteral("planspoint"), true);
    });
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->planOptions().isEmpty());
    EXPECT_EQ(page->redeemButton(), nullptr);
    // No choice is an unset optional, not an empty pid.
    EXPECT_FALSE(page->state().selectedPid.has_value());
    store()->api()->setFetchInProgress(QStringLiteral("planspoint"), false);
}

TEST_F(SharePageScreen, ShotsOfBothBrands)
{
    // Carries the point plans from the first brand's round to the second, where no request will
    // bring them.
    QList<PlanPrice> loaded;
    for (const char *brand : {"corvalen", "ruvo"}) {
        SharePage *page = openShare("123",
                                    Json{{"referral_link", "https://r.test/a?x=1"},
                                         {"refer_app_link", "https://corvalen.example/download"}},
                                    QString::fromLatin1(brand));
        ASSERT_NE(page, nullptr);
        // The second app root finds the list fresh in the shared client and asks nothing.
        if (loaded.isEmpty()) {
            ASSERT_TRUE(waitUntil([&]() { return !store()->pointPlans().isEmpty(); }));
            loaded = store()->pointPlans();
        } else {
            // Waiting here would time out, since no load is started for this store. The list is
            // put in by hand so that both brands are drawn with the same options.
            store()->setPlans({}, {}, loaded);
        }
        processEvents();
        saveShot(&ui->window, QStringLiteral("share_page_%1").arg(QLatin1String(brand)));
        page->openShareSheet();
        ASSERT_TRUE(waitUntil([&]() { return rootTop<ShareSheet>() != nullptr; }));
        processEvents();
        saveShot(&ui->window, QStringLiteral("share_sheet_%1").arg(QLatin1String(brand)));

        // The sheet must be closed before the next route opens, or it would stay on the navigator
        // along with the refer page.
        navigatorKey().navigator()->pop();
        processEvents();
        goToRoute(navigatorKey().currentContext(), QStringLiteral("refer"));
        ASSERT_TRUE(
            waitUntil([&]() { return qobject_cast<ReferAppPage *>(ui->topPage()) != nullptr; }));
        processEvents();
        saveShot(&ui->window, QStringLiteral("refer_page_%1").arg(QLatin1String(brand)));

        goToRoute(navigatorKey().currentContext(), QStringLiteral("backupDomain"));
        // The backup card opens as a dialog, so it is searched for among the window's children and
        // not compared with the top page.
        ASSERT_TRUE(
            waitUntil([&]() { return ui->window.findChild<BackupDomainView *>() != nullptr; }));
        processEvents();
        saveShot(&ui->window, QStringLiteral("backup_dialog_%1").arg(QLatin1String(brand)));

        navigatorKey().navigator()->pop();
        processEvents();
        goToRoute(navigatorKey().currentContext(), QStringLiteral("home"));
        // Both conditions are needed: the share card may exist while another page still covers
        // home, and the shot would then show the wrong page.
        ASSERT_TRUE(waitUntil([&]() {
            return ui->window.findChild<ShareCard *>() != nullptr &&
                   qobject_cast<HomePage *>(ui->topPage()) != nullptr;
        }));
        processEvents();
        saveShot(&ui->window, QStringLiteral("home_share_card_%1").arg(QLatin1String(brand)));
        // Drops this brand's app root before the next round builds its own.
        ui.reset();
    }
}

struct ReferCase {
    const char *label;
    Json config;
    const char *expected;
};

class ReferAppLink : public ShareFixture, public ::testing::WithParamInterface<ReferCase> {};

TEST_P(ReferAppLink, TakesTheFirstPresentValue)
{
    storeDemoUser(demo::kDemoUserToken, "123");
    users = openApp();
    applyConfig(GetParam().config);
    // The page is built directly, without a route, so the link has to be ready as soon as the
    // constructor returns.
    ReferAppPage page;
    EXPECT_EQ(page.link(), QString::fromLatin1(GetParam().expected));
    // The code exists exactly when there is a link. An empty link gives no widget, not a code with
    // empty content.
    EXPECT_EQ(page.qrCode() != nullptr, !page.link().isEmpty());
    if (page.qrCode()) {
        // The code holds the link unchanged. Although user 123 is signed in, no "u=123" is added
        // here, unlike on the share page.
        EXPECT_EQ(decodeQr(page.qrCode()), page.link());
    }
}

// What decides is whether a key is present, not whether it has content: an empty refer_app_link
// gives an empty link even though official_web_domain is set. The web domain is used only when
// neither of the other two keys is there.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReferAppLink,
    ::testing::Values(
        ReferCase{"referAppLink",
                  Json{{"refer_app_link", "https://a.test/app"},
                       {"official_web_domain", "https://w.test"}},
                  "https://a.test/app"},
        ReferCase{"emptyStopsTheChain",
                  Json{{"refer_app_link", ""}, {"official_web_domain", "https://w.test"}}, ""},
        ReferCase{"mobileLink",
                  Json{{"computer_refer_mobile", "https://m.test"},
                       {"official_web_domain", "https://w.test"}},
                  "https://m.test"},
        ReferCase{"webDomain", Json{{"official_web_domain", "https://w.test"}}, "https://w.test"},
        ReferCase{"none", Json::object(), ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(SharePageScreen, ReferCopyPutsTheLinkOnTheClipboardThenSaysSo)
{
    storeDemoUser(demo::kDemoUserToken, "123");
    users = openApp();
    applyConfig(Json{{"refer_app_link", "https://a.test/app"}});
    goToRoute(navigatorKey().currentContext(), QStringLiteral("refer"));
    ReferAppPage *page = nullptr;
    // The assignment inside the condition keeps the pointer from the poll that succeeded, so the
    // page need not be looked up again.
    ASSERT_TRUE(waitUntil(
        [&]() { return (page = qobject_cast<ReferAppPage *>(ui->topPage())) != nullptr; }));
    // The clipboard is shared by the whole process, so text left by another test could otherwise
    // satisfy the check.
    QGuiApplication::clipboard()->clear();
    ASSERT_NE(page->copyButton(), nullptr);
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.test/app"));
    // The message names what was copied: "Copied:" alone reads as cut short.
    const QString shown = navigatorKey().navigator()->snackBars()->currentText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("https://a.test/app"))) << shown.toStdString();
    // The translated text has a placeholder that starts with "{{". Only the part before it is
    // compared, so the check holds whatever the wording is.
    EXPECT_TRUE(shown.startsWith(
        translate(QStringLiteral("clipboard_copied")).section(QStringLiteral("{{"), 0, 0)))
        << shown.toStdString();
    // Copying from the refer page must not be logged as a share.
    EXPECT_TRUE(events("share").empty());
}

} // namespace sharepage_test

// The daily check-in against the demo service: the home card before and after a check-in,
// the outcome dialogs and their events, the closed check-in, the status refresh's counts
// and throttle, the end of the busy state whatever the model does, the refresh on a return
// to the front, and the card's layout in both brands.
#include <cstdlib>
#include <ctime>

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/content/checkin.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/contenthooks.h"
#include "app/foundation/brandtheme.h"
#include "app/plans/plancards.h"
#include "app/plans/storepage.h"
#include "app/service/apiexception.h"
#include "app/shell/applifecycle.h"
#include "app/shell/homepage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/loadingpopup.h"
#include "platform/appframework/fakeapplifecycle.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"
#include "tools/demo-service/checkin.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
namespace toolkit = corvalen::toolkit;

namespace checkin_test {

// The check-in and the status request share this path; the request's skip_checkin flag tells them
// apart, so a count of plain requests to the path mixes both kinds.
const QString kCheckinPath = QStringLiteral("/api/v3/user/checkin");

// Answers at once with false, so opening the home page does not wait on a real ad load. Both
// arguments are ignored.
QCoro::Task<bool> checkinTestNoAds(QString, std::optional<std::chrono::milliseconds>)
{
    co_return false;
}

// Finishes without loading a tour, so no tour page comes between the opened app and the home page
// the tests look for.
QCoro::Task<void> checkinTestNoTours(QString, std::optional<std::chrono::milliseconds>)
{
    co_return;
}

// Runs the app against a demo service that lives for one test. SetUp() prepares the time zone, the
// configuration file, the service and the shared check-in state in that order. Tests that need the
// card then call openHome(), while the tests of the model alone build their own UserModel and use
// just the client and the service.
class CheckinTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Local times are checked in a zone that is not UTC.
        m_oldZone = qgetenv("TZ");
        // Shanghai is eight hours ahead of UTC and keeps no daylight saving time, so a time shown
        // without conversion is off by eight hours and the comparison fails.
        qputenv("TZ", "Asia/Shanghai");
        // The C library keeps the zone it read earlier; without this call the changed TZ might not
        // reach local time conversions.
        tzset();
        // A fatal failure here ends SetUp() and gtest skips the test body, but TearDown() still
        // runs. It therefore has to cope with a service that was not created yet.
        ASSERT_TRUE(m_dir.isValid());
        m_configFile = m_dir.filePath(QStringLiteral("config.json"));
        // The file has to exist before the service is started with its path. An empty object adds
        // nothing to the service's own configuration.
        setServiceConfig({});
        m_service = std::make_unique<demo::DemoService>(
            QStringList{QStringLiteral("--config"), m_configFile});
        // Port 0 lets the system pick a free port, so parallel test runs do not collide. The base
        // URL is read after this, once the port is known.
        ASSERT_NE(m_service->listen(0), 0);
        useHost(m_service->baseUrl());
        setContentLoaders({.loadAds = &checkinTestNoAds, .loadTours = &checkinTestNoTours});
        // The refetch time and the recorded content calls are shared by the whole process.
        // Clearing them keeps an earlier test's values from deciding whether this one sends a
        // request.
        nextCheckinStatusAt().reset();
        clearActionContentCallsForTesting();
    }

    void TearDown() override
    {
        // The user interface goes first, while the service and the loaders it may still be using
        // are in place. The base fixture is torn down last, as it was set up first.
        ui.reset();
        setContentLoaders({});
        clearActionContentCallsForTesting();
        nextCheckinStatusAt().reset();
        m_service.reset();
        // qgetenv() gives a null array for an unset variable and an empty but non-null one for a
        // variable set to nothing, so isNull() restores either state exactly.
        if (m_oldZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_oldZone);
        tzset();
        AccountFixture::TearDown();
    }

    // Values the service's configuration gets on top of its own (null: the key is sent
    // without a value, which the app reads as none).
    void setServiceConfig(const QJsonObject &values)
    {
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a service
        // reading the configuration meets either the old content or the new one, not half of it.
        QSaveFile file(m_configFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
        // A failed assertion returns from this helper and not from the calling test, which goes on
        // with the failure recorded.
        ASSERT_TRUE(file.commit());
    }

    demo::DemoAccounts &serviceAccounts() { return demo::DemoAccounts::of(*m_service); }
    demo::DemoCheckins &checkins() { return demo::DemoCheckins::of(*m_service); }

    // The check-in requests (statusOnly false) or the status requests (true).
    QList<QJsonObject> checkinRequests(bool statusOnly)
    {
        QList<QJsonObject> out;
        // A request without skip_checkin reads as false and so counts as a check-in.
        for (const QJsonObject &r : serviceAccounts().requestsTo(kCheckinPath))
            if ((r.value(QStringLiteral("skip_checkin")).toBool()) == statusOnly)
                out.append(r);
        return out;
    }
    int userGets()
    {
        // Counts from the start of the service, including what opening the app asked for. A test
        // takes the number before its step and compares the difference.
        return int(serviceAccounts().requestsTo(QStringLiteral("/api/v3/user/get")).size());
    }

    // The app with `token`'s user signed in, on its home page once the first status
    // refresh has been applied.
    CheckInCard *openHome(const char *token = demo::kDemoUserToken,
                          const char *uid = demo::kDemoUserUid,
                          const QString &appKey = QStringLiteral("corvalen"))
    {
        // With a null token no user is stored and the app opens signed out; the wait for a status
        // further down is then skipped, as no limit would arrive.
        if (token)
            storeDemoUser(token, uid);
        m_users = openApp(appKey);
        // A timeout gives null instead of a failed assertion, because the helper returns a value.
        // Callers have to check the card before using it.
        if (!waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }))
            return nullptr;
        // A limit with a value is the sign that a status reply reached the user record. Going on
        // earlier would let that reply change the counts in the middle of a test.
        if (token && !waitUntil([&]() { return m_users->user() && m_users->user()->checkInLimit; }))
            return nullptr;
        processEvents();
        auto *card = ui->window.findChild<CheckInCard *>();
        // Keyboard focus changes how the card is drawn, so it is dropped before a test samples
        // colours.
        if (card)
            card->button()->clearFocus();
        return card;
    }

    AlertDialogBox *topDialog() const
    {
        // Looks at the uppermost route alone. A loading popup there counts as no dialog, so a wait
        // for the outcome does not end on the popup shown while the request runs.
        auto *route = ui->root->rootNavigator()->currentRoute();
        auto *dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        return qobject_cast<LoadingPopupView *>(dialog) ? nullptr : dialog;
    }
    bool loadingShown() const
    {
        // Goes through the whole stack and not just its top, so a popup left behind underneath an
        // outcome dialog is still found.
        for (auto *r : ui->root->rootNavigator()->routes())
            if (qobject_cast<LoadingPopupView *>(r->page()))
                return true;
        return false;
    }
    // Taps the card and waits for the dialog that ends the tap.
    AlertDialogBox *tap(CheckInCard *card)
    {
        // The spy is made before the click, because the tap may end while the helper is still
        // waiting for the dialog.
        QSignalSpy ended(card, &CheckInCard::tapEnded);
        card->button()->click();
        AlertDialogBox *dialog = nullptr;
        // The condition also stores the dialog it finds. After a timeout the pointer may be null,
        // so callers check it before reading the options.
        EXPECT_TRUE(
            waitUntil([&]() { return (dialog = topDialog()) != nullptr && !loadingShown(); }));
        // wait() reacts to a new signal only, so an end that was already recorded has to be looked
        // for first; otherwise the helper would sit out the five seconds and fail.
        EXPECT_TRUE(ended.count() > 0 || ended.wait(5000));
        processEvents();
        return dialog;
    }
    void closeDialog(AlertDialogBox *dialog)
    {
        // Prefers the close button and falls back to the primary one for a dialog without it. The
        // dialog must not be null, and the wait ends once no dialog is on top, so a second one
        // underneath would make it time out.
        qobject_cast<QAbstractButton *>(dialog->closeButton() ? dialog->closeButton()
                                                              : dialog->primaryButton())
            ->click();
        EXPECT_TRUE(waitUntil([&]() { return topDialog() == nullptr; }));
    }

    // The card's fill beside its content, where no text or icon is drawn.
    static QColor cardFill(CheckInCard *card)
    {
        // Samples five pixels in from the right edge at half the height. The button should be
        // without focus, or the colour need not match styleFill().
        const QImage image = card->button()->grab().toImage();
        return image.pixelColor(image.width() - 5, image.height() / 2);
    }
    static QColor styleFill(bool primary)
    {
        // Reads the brand at the time of the call, so the expected colour follows the brand the
        // app is running with.
        const auto brand = brandTheme();
        return (primary ? primaryButtonStyle(*brand) : secondaryButtonStyle(*brand)).fill({});
    }

    std::vector<corvalen::platform::FakeAnalyticsRecorder::Event> checkinEvents() const
    {
        return eventsNamed(QStringLiteral("check_in"));
    }

    // Null when TZ was not set before the test.
    QByteArray m_oldZone;
    QTemporaryDir m_dir;
    QString m_configFile;
    std::unique_ptr<demo::DemoService> m_service;
    // Filled by openHome() and null until then; tests that create their own UserModel leave it
    // unused.
    UserModel *m_users = nullptr;
};

// --- The accepted check-in ---

struct AcceptedRow {
    const char *name;
    const char *token;
    const char *uid;
    // Also decides the expected look before the tap: with a status line the card starts with the
    // primary fill, without one with the secondary fill.
    const char *before; // the status line before; "" none
    const char *after;
    const char *message;
};

class CheckinAccepted : public CheckinTest, public ::testing::WithParamInterface<AcceptedRow> {};

TEST_P(CheckinAccepted, CountsTheCheckInAndTurnsTheCardPrimary)
{
    const auto &row = GetParam();
    CheckInCard *card = openHome(row.token, row.uid);
    ASSERT_NE(card, nullptr);
    // A user with no check-in yet has no status line at all, rather than "0/7", although
    // openHome() has already waited for the limit.
    const bool before = *row.before != '\0';
    EXPECT_EQ(card->statusText(), QString::fromUtf8(row.before));
    EXPECT_EQ(card->button()->content().label, QStringLiteral("Check in"));
    EXPECT_EQ(card->button()->content().icon, before ? char32_t(0xEF46) : char32_t(0xE158));
    EXPECT_EQ(cardFill(card), styleFill(before));
    // Taken after the home page is up, since opening the app may fetch the user as well.
    const int usersBefore = userGets();

    AlertDialogBox *dialog = tap(card);
    ASSERT_NE(dialog, nullptr);
    const auto sent = checkinRequests(false);
    // A fatal check, because the next line reads the first element.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(), QLatin1String(row.token));
    EXPECT_EQ(userGets() - usersBefore, 1) << "the user is refreshed after the check-in";
    EXPECT_EQ(dialog->options().title, QStringLiteral("Checked in"));
    EXPECT_EQ(dialog->paragraphTexts(), QStringList{QString::fromUtf8(row.message)});
    EXPECT_EQ(card->statusText(), QString::fromUtf8(row.after));
    EXPECT_EQ(card->button()->content().icon, char32_t(0xEF46));
    EXPECT_TRUE(toolkit::materialIconAvailable(card->button()->content().icon));
    // A code point missing from the icon font would still compare equal above, so the icon shown
    // before the tap is checked against the font as well.
    EXPECT_TRUE(toolkit::materialIconAvailable(before ? char32_t(0xEF46) : char32_t(0xE158)));
    // The tap may have left the focus on the button, which would spoil the colour sampled next.
    card->button()->clearFocus();
    EXPECT_EQ(cardFill(card), styleFill(true));
    EXPECT_FALSE(card->busy());
    EXPECT_FALSE(loadingShown());
    EXPECT_TRUE(actionContentCalls().contains(QStringLiteral("checkin")));
    const auto events = checkinEvents();
    ASSERT_EQ(events.size(), 1u);
    // Compares the whole map, so an extra "type" on an accepted check-in, as refusals carry it,
    // would fail here.
    EXPECT_EQ(events[0].parameters, (QVariantMap{{QStringLiteral("value"), 1}}));
    // The reply's refetch time is when the status is asked for again.
    ASSERT_TRUE(nextCheckinStatusAt());
    EXPECT_EQ(*nextCheckinStatusAt(), checkins().nextOpening());
}

// In the second row neither count was above zero: the check-in makes it 1, the line becomes "1/7"
// and the fill changes from secondary to primary. In the first row the card is primary before and
// after, and only the count moves. The lambda turns the row's name into the test's name, so it may
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Users, CheckinAccepted,
    ::testing::Values(
        // Once on another device: the larger of the device's 1 and the user's 2 counts.
        AcceptedRow{"CheckedInElsewhere", demo::kDemoUserToken, demo::kDemoUserUid, "1/7", "2/7",
                    "You have checked in 2 of 7 times."},
        AcceptedRow{"FirstCheckIn", demo::kDemoNoFlowToken, "10003", "", "1/7",
                    "You have checked in 1 of 7 times."}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Refusals and the closed check-in, as the service answers them ---

TEST_F(CheckinTest, ASecondCheckInShowsTheNextTimeInLocalTimeAndOffersTheStore)
{
    // 23:30 UTC is 07:30 of the next day in Shanghai.
    checkins().setNextOpening(QDateTime(QDate(2031, 5, 4), QTime(23, 30), Qt::UTC));
    CheckInCard *card = openHome();
    ASSERT_NE(card, nullptr);
    // Uses up the open check-in, raising the count from 1 to 2, so the next tap is the one
    // refused. The first dialog has to be gone, or tap() would take it for the answer to the
    // second.
    closeDialog(tap(card));
    AlertDialogBox *dialog = tap(card);
    ASSERT_NE(dialog, nullptr);
    // Two requests show that the refusal came from the service: the card does not hold back a
    // second tap by itself.
    EXPECT_EQ(checkinRequests(false).size(), 2);
    // The service's key prefix has no texts here: the plain keys stand in.
    EXPECT_EQ(dialog->options().title, QStringLiteral("Already checked in"));
    EXPECT_EQ(
        dialog->paragraphTexts(),
        QStringList{QStringLiteral(
            "You have already checked in (2/7). Your next check-in opens at 2031-05-05 07:30.")});
    EXPECT_EQ(dialog->options().titleColor, QColor::fromRgba(0xFFFBC02D));
    EXPECT_EQ(card->statusText(), QStringLiteral("2/7"));
    const auto events = checkinEvents();
    ASSERT_EQ(events.size(), 2u);
    // The first event belongs to the accepted check-in; the refusal adds its own, with value 0 and
    // the reason as type.
    EXPECT_EQ(events[1].parameters,
              (QVariantMap{{QStringLiteral("value"), 0},
                           {QStringLiteral("type"), QStringLiteral("checked in")}}));
    // In a refusal dialog the primary button leads to the store instead of just closing the
    // dialog.
    qobject_cast<QAbstractButton *>(dialog->primaryButton())->click();
    EXPECT_TRUE(waitUntil([&]() { return qobject_cast<StorePage *>(ui->topPage()) != nullptr; }));
}

TEST_F(CheckinTest, AUserWithoutPlanTimeIsToldCheckInIsNotForThem)
{
    CheckInCard *card = openHome(demo::kDemoExpiredToken, demo::kDemoExpiredUid);
    ASSERT_NE(card, nullptr);
    // The refusal is the service's answer to a real tap. The NotAccess row of CheckinFailures
    // feeds the same outcome in from data alone.
    AlertDialogBox *dialog = tap(card);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().title, QStringLiteral("Check-in not available"));
    EXPECT_EQ(dialog->paragraphTexts(),
              QStringList{translate(QStringLiteral("checkin_not_needed_msg"))});
    const auto events = checkinEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters,
              (QVariantMap{{QStringLiteral("value"), 0},
                           {QStringLiteral("type"), QStringLiteral("not needed")}}));
    EXPECT_FALSE(card->busy());
}

struct ClosedRow {
    const char *name;
    // A null value stays in the configuration as a key without a value, whereas an undefined one,
    // as offMessage may be, leaves the key out altogether.
    QJsonValue status;
    QJsonValue offMessage; // undefined: not configured
    const char *message;
};

class CheckinClosed : public CheckinTest, public ::testing::WithParamInterface<ClosedRow> {};

TEST_P(CheckinClosed, ShowsTheClosedDialogAndSendsNothing)
{
    const auto &row = GetParam();
    QJsonObject config{{QStringLiteral("checkin_status"), row.status}};
    if (!row.offMessage.isUndefined())
        config.insert(QStringLiteral("checkin_off_msg"), row.offMessage);
    // Replaces the file while the service is already running, but before the app opens and asks
    // for its configuration.
    setServiceConfig(config);
    CheckInCard *card = openHome();
    ASSERT_NE(card, nullptr);
    // The second round shows that the first one ended properly: a card still busy would ignore the
    // tap and no dialog would come.
    for (int i = 0; i < 2; ++i) {
        AlertDialogBox *dialog = tap(card);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->options().title, QStringLiteral("Check-in closed"));
        EXPECT_EQ(dialog->options().titleColor, QColor::fromRgba(0xFFF44336));
        EXPECT_EQ(dialog->paragraphTexts(), QStringList{QString::fromUtf8(row.message)});
        EXPECT_FALSE(card->busy());
        closeDialog(dialog);
    }
    // Only real check-ins are looked for. Status requests still go out while check-in is closed,
    // and openHome() even relies on one.
    EXPECT_TRUE(checkinRequests(false).isEmpty());
    EXPECT_TRUE(checkinEvents().empty());
}

// A status without a value, "off" and "0" each close the check-in. The last row shows that a
// configured message replaces the standard text while the title stays the same.
INSTANTIATE_TEST_SUITE_P(
    Config, CheckinClosed,
    ::testing::Values(ClosedRow{"Missing", QJsonValue(), QJsonValue(QJsonValue::Undefined),
                                "Check-in is closed for now. Please come back later."},
                      ClosedRow{"Off", QStringLiteral("off"), QStringLiteral(""),
                                "Check-in is closed for now. Please come back later."},
                      ClosedRow{"ConfiguredMessage", QStringLiteral("0"),
                                QStringLiteral("Back on Monday."), "Back on Monday."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckinTest, WithoutASignInTheAccountIsAskedForAndNothingSent)
{
    CheckInCard *card = openHome(nullptr);
    ASSERT_NE(card, nullptr);
    // Clicks directly instead of using tap(), so the test does not depend on tapEnded for a tap
    // that stops at the sign-in question.
    card->button()->click();
    AlertDialogBox *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("account_required_title")));
    // Looks at the whole path, so neither a check-in nor a status request may have been sent
    // without a user.
    EXPECT_TRUE(serviceAccounts().requestsTo(kCheckinPath).isEmpty());
    EXPECT_FALSE(card->busy());
}

// --- One check-in at a time, and its end whatever the model does ---

TEST_F(CheckinTest, ATapWhileACheckInRunsIsIgnored)
{
    CheckInCard *card = openHome();
    ASSERT_NE(card, nullptr);
    // The check-in itself is answered; holding the user refresh that follows it keeps the tap
    // unfinished for as long as the test needs.
    serviceAccounts().hold(QStringLiteral("/api/v3/user/get"));
    card->button()->click();
    // From here the check-in has been sent and the flow is stuck in the user refresh, which makes
    // the busy state certain rather than a matter of timing.
    ASSERT_TRUE(waitUntil([&]() { return serviceAccounts().heldCount() == 1; }));
    EXPECT_TRUE(card->busy());
    EXPECT_TRUE(loadingShown());
    // If this tap were accepted it would send a second check-in, since that path is not held.
    card->button()->click();
    processEvents();
    EXPECT_EQ(checkinRequests(false).size(), 1);
    serviceAccounts().release();
    ASSERT_TRUE(waitUntil([&]() { return topDialog() != nullptr && !loadingShown(); }));
    EXPECT_EQ(topDialog()->options().title, QStringLiteral("Checked in"));
    EXPECT_FALSE(card->busy());
    // Checked again after the end, so a tap that was merely put off until the first one finished
    // would show up too.
    EXPECT_EQ(checkinRequests(false).size(), 1);
}

TEST_F(CheckinTest, ARevokedSignInLeavesNoPopupAndNoBusyState)
{
    CheckInCard *card = openHome();
    ASSERT_NE(card, nullptr);
    // Revoked after the home page is open, so the app still believes in the sign-in and the
    // check-in is the request that finds out.
    serviceAccounts().revoke(QString::fromLatin1(demo::kDemoUserToken));
    card->button()->click();
    // The request count is part of the condition because, before the tap has got going, there is
    // no popup and no busy state either, and the wait would end too soon.
    ASSERT_TRUE(waitUntil(
        [&]() { return checkinRequests(false).size() == 1 && !loadingShown() && !card->busy(); }));
    // The account's own handling answers; the card shows no failure of its own.
    AlertDialogBox *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("device_logged_out_title")));
    // A lost sign-in is not counted as a failed check-in, unlike the refusals in CheckinFailures.
    EXPECT_TRUE(checkinEvents().empty());
    EXPECT_FALSE(loadingShown());
}

// --- The failure table, from the refusal's data ---

struct FailureRow {
    const char *name;
    // Rows that leave out the counts get them from the signed-in user, who stands at 1 of 7.
    const char *data; // the refusal's data as JSON; nullptr: a failure without reply data
    const char *title;
    const char *message;
    QRgb color;
    const char *type; // nullptr: "type" without a value
};

class CheckinFailures : public CheckinTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CheckinFailures, PickTitleMessageAndEventByReason)
{
    const auto &row = GetParam();
    CheckInCard *card = openHome();
    ASSERT_NE(card, nullptr);
    // Three keys for three paths: "daily" has a title and a message of its own, while the empty
    // prefix has just a title, "_checked_in_title". Its missing message falls back to the plain
    // key, so one dialog can mix both sources. They are merged after the app is open and before
    // the failure is handed in.
    TranslationStore::shared().mergeAssetTranslations(
        QStringLiteral("en"), R"json({"daily_checked_in_title": "Come back tomorrow",
                                 "daily_checked_in_msg": "Next: {{next_available_checkin_time}} ({{checkedInCount}}/{{checkInLimit}})",
                                 "_checked_in_title": "Done for today"})json");
    std::exception_ptr error;
    // The first kind of error carries the reply's JSON, from which reason, prefix, time and counts
    // are read. The second carries nothing but a message.
    if (row.data)
        error = std::make_exception_ptr(ApiException(nlohmann::ordered_json::parse(row.data)));
    else
        error = std::make_exception_ptr(UserModelError(QStringLiteral("The line broke.")));
    // Hands the error straight to the card, so the outcome depends on the row and not on what the
    // demo service is able to answer.
    card->onCheckInFailed(error);
    AlertDialogBox *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (dialog = topDialog()) != nullptr; }));
    EXPECT_EQ(dialog->options().title, QString::fromUtf8(row.title));
    EXPECT_EQ(dialog->paragraphTexts(), QStringList{QString::fromUtf8(row.message)});
    EXPECT_EQ(dialog->options().titleColor, QColor::fromRgba(row.color));
    EXPECT_EQ(dialog->options().buttonText, QStringLiteral("Plans"));
    // Every row expects the share button and the "Plans" button, including the failures that have
    // nothing to do with plans.
    EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("share_and_earn_button")), nullptr);
    const auto events = checkinEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("value")), QVariant(0));
    const QVariant type = events[0].parameters.value(QStringLiteral("type"));
    if (row.type)
        EXPECT_EQ(type, QVariant(QString::fromUtf8(row.type)));
    else
        EXPECT_EQ(type, QVariant(QStringLiteral("null")))
            << "the analytics text of a value-less parameter";
}

// In the first row the counts 4 and 3 give 4, the larger, so the text reads "4/7"; 23:30 UTC
// becomes 07:30 the next day. The second row's time ends in "Z" and gives the same result, so a
// time without a zone is read as UTC. Its prefix "weekly" has no texts and goes to the plain keys,
// not to the ones beginning with "_". An unknown reason is itself shown as the message.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CheckinFailures,
    ::testing::Values(
        FailureRow{
            "AlreadyWithKnownPrefix",
            R"({"reason": "already checkin", "error_key": "daily", "next_available_checkin_time": "2031-05-04 23:30:00",
                       "current_device_checkin_count": 4, "current_user_checkin_count": 3, "total_checkin_limit": 7})",
            "Come back tomorrow", "Next: 2031-05-05 07:30 (4/7)", 0xFFFBC02D, "checked in"},
        FailureRow{
            "AlreadyWithUnknownPrefix",
            R"({"reason": "already checkin", "error_key": "weekly", "next_available_checkin_time": "2031-05-04T23:30:00Z"})",
            "Already checked in",
            "You have already checked in (1/7). Your next check-in opens at 2031-05-05 07:30.",
            0xFFFBC02D, "checked in"},
        // Without a readable time the prefix is dropped: the keys beginning with "_" come first.
        FailureRow{
            "AlreadyWithoutTime",
            R"({"reason": "already checkin", "error_key": "daily", "next_available_checkin_time": "later"})",
            "Done for today", "You have already checked in (1/7). Your next check-in opens at .",
            0xFFFBC02D, "checked in"},
        FailureRow{"NotAccess", R"({"reason": "not access"})", "Check-in not available",
                   "Check-in is for accounts with a plan. Get a plan or share the app to earn one.",
                   0xFFFBC02D, "not needed"},
        FailureRow{"OtherReason", R"({"reason": "Service Unavailable", "code": 503})",
                   "Check-in failed", "Service Unavailable", 0xFFF44336, nullptr},
        FailureRow{"NoReplyData", nullptr, "Check-in failed", "The line broke.", 0xFFF44336,
                   nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// --- The counts of a reply ---

struct ApplyRow {
    const char *name;
    const char *data;
    // With -1 the limit below is not looked at; such rows hold 0 there as a filler.
    int count; // -1: the counts stay 4 of 9
    int limit;
    const char *refetchUtc; // nullptr: the refetch time stays as it was
};

class CheckinApply : public CheckinTest, public ::testing::WithParamInterface<ApplyRow> {};

TEST_P(CheckinApply, TakesCountsOnlyWhenAllThreeAreIntegers)
{
    const auto &row = GetParam();
    // Works on a model of its own without opening the app, so applyCheckinStatus() is the only
    // thing that changes the counts.
    UserModel users;
    runTask(users.whenReady());
    // No status request of its own while the record is set.
    m_client->setHostReady(false);
    UserRecord user = userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tk"),
                                 Json{{"status", "ok"}});
    // 4 and 9 appear in none of the replies, so kept counts cannot be mistaken for applied ones.
    user.checkedInCount = 4;
    user.checkInLimit = 9;
    users.setUser(user);
    // Lies in another year than the refetch time in the replies, so it is plain whether the stored
    // time was replaced.
    const QDateTime earlier(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC);
    nextCheckinStatusAt() = earlier;

    applyCheckinStatus(users, Json::parse(row.data));
    ASSERT_TRUE(users.user());
    EXPECT_EQ(users.user()->checkedInCount, row.count < 0 ? 4 : row.count);
    EXPECT_EQ(users.user()->checkInLimit, row.count < 0 ? 9 : row.limit);
    // Other code reads the current user rather than this model, so a change that stayed inside the
    // model would not reach it.
    EXPECT_EQ(currentUser()->checkedInCount, users.user()->checkedInCount)
        << "published as the current user";
    ASSERT_TRUE(nextCheckinStatusAt());
    const QDateTime expected =
        row.refetchUtc
            ? QDateTime::fromString(QString::fromLatin1(row.refetchUtc), Qt::ISODate).toUTC()
            : earlier;
    // Both sides are compared in UTC, which keeps the test's Shanghai zone out of the result.
    EXPECT_EQ(nextCheckinStatusAt()->toUTC(), expected);
}

// Counts 2 and 3 give 3, and 5 and 1 give 5: the larger counts whichever side it is on. Zero is a
// real count and replaces the 4. One missing, textual, fractional or too large number keeps both
// old values; 99999999999 is beyond a 32-bit integer, whose largest value is 2147483647. A refetch
// time that is no text, or no real date, leaves the earlier one in place.
INSTANTIATE_TEST_SUITE_P(
    Replies, CheckinApply,
    ::testing::Values(
        ApplyRow{
            "UserCountLarger",
            R"({"current_device_checkin_count": 2, "current_user_checkin_count": 3, "total_checkin_limit": 7})",
            3, 7, nullptr},
        ApplyRow{
            "DeviceCountLarger",
            R"({"current_device_checkin_count": 5, "current_user_checkin_count": 1, "total_checkin_limit": 7,
                     "status_refetch_time": "2031-05-04 23:30:00"})",
            5, 7, "2031-05-04T23:30:00Z"},
        ApplyRow{
            "ZerosCount",
            R"({"current_device_checkin_count": 0, "current_user_checkin_count": 0, "total_checkin_limit": 7})",
            0, 7, nullptr},
        ApplyRow{"DeviceCountMissing",
                 R"({"current_user_checkin_count": 3, "total_checkin_limit": 7})", -1, 0, nullptr},
        ApplyRow{
            "LimitAsText",
            R"({"current_device_checkin_count": 2, "current_user_checkin_count": 3, "total_checkin_limit": "7"})",
            -1, 0, nullptr},
        ApplyRow{
            "CountWithFraction",
            R"({"current_device_checkin_count": 2.5, "current_user_checkin_count": 3, "total_checkin_limit": 7})",
            -1, 0, nullptr},
        ApplyRow{
            "CountTooLarge",
            R"({"current_device_checkin_count": 2, "current_user_checkin_count": 99999999999, "total_checkin_limit": 7})",
            -1, 0, nullptr},
        ApplyRow{"RefetchUnreadable", R"({"status_refetch_time": "soon"})", -1, 0, nullptr},
        ApplyRow{"RefetchZeroDate", R"({"status_refetch_time": "0000-00-00 00:00:00"})", -1, 0,
                 nullptr},
        ApplyRow{"RefetchYearZero", R"({"status_refetch_time": "0000-01-01 00:00:00"})", -1, 0,
                 nullptr},
        ApplyRow{"RefetchNotText", R"({"status_refetch_time": 1700000000})", -1, 0, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// --- The status refresh ---

TEST_F(CheckinTest, StatusRefreshesWithinASecondSendOneRequest)
{
    UserModel users;
    runTask(users.whenReady());
    // Keeps setting the user from sending a status request, which would start the one-second
    // spacing before the test does.
    m_client->setHostReady(false);
    users.setUser(userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"),
                             QString::fromLatin1(demo::kDemoUserToken), Json{{"status", "ok"}}));
    // The result is true although nothing is sent, so it says nothing about a request; the
    // requests and the model are checked for that.
    EXPECT_TRUE(runTask(refreshCheckinStatus(&users)));
    EXPECT_TRUE(checkinRequests(true).isEmpty()) << "nothing before an API host has answered";
    m_client->setHostReady(true);

    // Made after the user is set, so it counts just the changes that come from the refreshes.
    QSignalSpy changed(&users, &UserModel::changed);
    // Side by side, then one after the other: one request.
    toolkit::spawn(refreshCheckinStatus(&users));
    // Starts while the spawned refresh may still be waiting for its reply, so it has to notice a
    // request under way and not merely a recent finished one.
    EXPECT_TRUE(runTask(refreshCheckinStatus(&users)));
    // The call above may return before the spawned refresh has its reply, so the model is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&]() { return users.user()->checkInLimit.has_value(); }));
    // Here the earlier request is finished, so it is the spacing of one second that holds this
    // refresh back.
    EXPECT_TRUE(runTask(refreshCheckinStatus(&users)));
    processEvents();
    const auto sent = checkinRequests(true);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(),
              QLatin1String(demo::kDemoUserToken));
    EXPECT_EQ(users.user()->checkedInCount, 1);
    EXPECT_EQ(users.user()->checkInLimit, demo::kDemoCheckinLimit);
    // One change for the one reply: refreshes that were held back do not publish the user again.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(nextCheckinStatusAt());
    EXPECT_EQ(*nextCheckinStatusAt(), checkins().nextOpening());
    EXPECT_TRUE(checkinRequests(false).isEmpty());
}

TEST_F(CheckinTest, AFailedStatusRefreshIsNotStampedAndChangesNothing)
{
    UserModel users;
    runTask(users.whenReady());
    m_client->setHostReady(false);
    UserRecord user = userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"),
                                 QString::fromLatin1(demo::kDemoUserToken), Json{{"status", "ok"}});
    user.checkedInCount = 4;
    user.checkInLimit = 9;
    users.setUser(user);
    // A host that is gone: the request fails.
    QTcpServer closed;
    // Listening on port 0 and closing again yields a port that was just free, so a connection to
    // it is refused at once instead of running into a timeout.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString gone = localBase(closed.serverPort());
    closed.close();
    useHost(gone);
    QSignalSpy changed(&users, &UserModel::changed);
    EXPECT_TRUE(runTask(refreshCheckinStatus(&users)));
    // A recorded time would make the next refresh wait out the spacing although no status had
    // arrived.
    EXPECT_FALSE(m_client->fetchTime(QStringLiteral("checkin_stat")));
    // A mark left standing after the failure would make later refreshes believe that a request is
    // still under way.
    EXPECT_FALSE(m_client->isFetchInProgress(QStringLiteral("checkin_stat")));
    EXPECT_EQ(users.user()->checkedInCount, 4);
    EXPECT_EQ(changed.count(), 0);
    // The next trigger asks again at once.
    useHost(m_service->baseUrl());
    EXPECT_TRUE(runTask(refreshCheckinStatus(&users)));
    // The service saw this request alone, as the failed one went to the closed port.
    EXPECT_EQ(checkinRequests(true).size(), 1);
    // The kept 4 gives way to the service's count, which shows that the second refresh was applied
    // and not just sent.
    EXPECT_EQ(users.user()->checkedInCount, 1);
}

struct ResumeRow {
    const char *name;
    // A negative number puts the refetch time in the past, so a status is due.
    int refetchSeconds; // from now; 0: none known
    int requests;
};

class CheckinResume : public CheckinTest, public ::testing::WithParamInterface<ResumeRow> {};

TEST_P(CheckinResume, AskForTheStatusOnceItsTimeHasPassed)
{
    const auto &row = GetParam();
    // Created before the app is opened, so the home page's resume handling is there to see this
    // lifecycle leave and return.
    corvalen::platform::FakeAppLifecycle lifecycle{corvalen::platform::AppLifecycleState::Resumed};
    // Shortens the waits of the resume handling. The values are shared by the process, which is
    // why the defaults are put back at the end of the test.
    resumeTimings() = ResumeTimings{std::chrono::milliseconds(300), std::chrono::milliseconds(10)};
    CheckInCard *card = openHome();
    ASSERT_NE(card, nullptr);
    auto *home = qobject_cast<HomePage *>(ui->topPage());
    ASSERT_NE(home, nullptr);
    // Past the status requests' 1-second spacing without waiting for it; the user was just
    // refreshed, so the resume asks the account for nothing that could ask for the status.
    m_client->markFetched(QStringLiteral("checkin_stat"), {.clear = true});
    m_users->setLastStatusRefresh(QDateTime::currentDateTime());
    // Opening the home page has already sent a status request, so what follows is measured as a
    // difference.
    const int before = int(checkinRequests(true).size());
    // Set after the home page is open, because the first status reply stores a refetch time of its
    // own and would overwrite an earlier one.
    if (row.refetchSeconds)
        nextCheckinStatusAt() = QDateTime::currentDateTime().addSecs(row.refetchSeconds);
    else
        nextCheckinStatusAt().reset();
    const int resumes = home->resumeHandler()->resumesDone();
    lifecycle.leaveAndReturn();
    // Waits for the handler's own count to rise, so the rows that expect no request do not pass
    // merely because the resume has not happened yet.
    ASSERT_TRUE(waitUntil([&]() { return home->resumeHandler()->resumesDone() > resumes; }));
    // The request may reach the service after the resume is counted as done. It is waited for
    // where one is expected, and the exact number is compared below in either case.
    if (row.requests) {
        EXPECT_TRUE(waitUntil([&]() { return checkinRequests(true).size() > before; }));
    }
    processEvents();
    EXPECT_EQ(int(checkinRequests(true).size()) - before, row.requests);
    resumeTimings() = ResumeTimings{};
}

// A refetch time 60 seconds ago leads to one request, one an hour ahead to none. Without a known
// time a resume asks for nothing either.
INSTANTIATE_TEST_SUITE_P(Times, CheckinResume,
                         ::testing::Values(ResumeRow{"Passed", -60, 1},
                                           ResumeRow{"NotYet", 3600, 0},
                                           ResumeRow{"NoneKnown", 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The card of each brand ---

// The box of the pixels that differ between two grabs of one widget; empty when none do.
QRect differingBox(const QImage &a, const QImage &b)
{
    // Starts empty and grows by one-pixel rectangles: differences at (3, 4) and (10, 6) give a box
    // from x 3 to 10 and y 4 to 6. Only the area common to both images is compared.
    QRect box;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The darkest lightness inside `box`.
int darkest(const QImage &image, const QRect &box)
{
    // Starts at the lightest value, so an empty box, whose bottom lies above its top, gives 255.
    // The box must lie inside the image.
    int least = 255;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            least = std::min(least, image.pixelColor(x, y).lightness());
    return least;
}

struct LayoutRow {
    const char *name;
    const char *appKey;
    // Expected for the caption and the status line alike.
    int labelSize;
    bool stacked;
};

class CheckinLayout : public CheckinTest, public ::testing::WithParamInterface<LayoutRow> {};

// What is drawn where: the caption alone changes when it is blanked out, the icon alone
// when it is.
TEST_P(CheckinLayout, IconAndTextsSitAsTheBrandLaysThemOut)
{
    const auto &row = GetParam();
    CheckInCard *card = openHome(demo::kDemoNoFlowToken, "10003", QString::fromLatin1(row.appKey));
    ASSERT_NE(card, nullptr);
    // Checks in first, because this user starts without a status line and there would be nothing
    // to measure under the caption.
    AlertDialogBox *success = tap(card);
    ASSERT_NE(success, nullptr);
    closeDialog(success);
    card->button()->clearFocus();
    processEvents();
    ASSERT_EQ(card->statusText(), QStringLiteral("1/7"));
    PlanCardButton *button = card->button();
    // A copy, so the original content can be put back after a part has been blanked.
    const PlanCardButton::Content content = button->content();
    EXPECT_EQ(content.labelSize, row.labelSize);
    EXPECT_EQ(content.valueSize, row.labelSize);
    EXPECT_EQ(content.iconAbove, row.stacked);

    const QImage drawn = button->grab().toImage();
    // Blanks one part, grabs the button and restores the content before comparing, so the
    // measurements do not build on one another. The differing box is where that part was drawn.
    const auto without = [&](auto blank) {
        PlanCardButton::Content c = content;
        blank(c);
        button->setContent(c);
        const QImage image = button->grab().toImage();
        button->setContent(content);
        return differingBox(drawn, image);
    };
    // As many spaces as there were characters: the text stays present but draws nothing, so the
    // other parts are meant to keep their places and the box holds the caption alone.
    const QRect caption = without(
        [](PlanCardButton::Content &c) { c.label = QString(c.label.size(), QLatin1Char(' ')); });
    const QRect value = without(
        [](PlanCardButton::Content &c) { c.value = QString(c.value.size(), QLatin1Char(' ')); });
    const QRect icon = without([](PlanCardButton::Content &c) { c.icon = U' '; });
    // An empty box would make the comparisons below meaningless, so these checks are fatal. A box
    // is empty when blanking a part changed no pixel.
    ASSERT_FALSE(caption.isEmpty());
    ASSERT_FALSE(value.isEmpty());
    ASSERT_FALSE(icon.isEmpty());
    if (row.stacked) {
        EXPECT_LT(icon.bottom(), caption.top()) << "the icon is not above the caption";
        // Two pixels of leeway, since glyphs rarely fill their cells evenly and centres are
        // rounded to whole pixels.
        EXPECT_LE(std::abs(icon.center().x() - caption.center().x()), 2)
            << "not centred under the icon";
    } else {
        EXPECT_LT(icon.right(), caption.left()) << "the icon is not beside the caption";
        // This pair of checks asks that icon and caption overlap in height, which is enough for
        // side by side without demanding equal centres.
        EXPECT_LT(icon.top(), caption.bottom());
        EXPECT_GT(icon.bottom(), caption.top());
    }
    EXPECT_LT(caption.bottom(), value.top()) << "the status line is not under the caption";
    EXPECT_TRUE(button->rect().contains(caption | value | icon));

    // With keyboard focus the texts turn dark.
    button->setFocus();
    processEvents();
    // Without real focus the colour checks below would test the ordinary look, so the test stops
    // here.
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(button->shownTextColor(), QColor(Qt::black));
    const QImage focused = button->grab().toImage();
    // The box was measured without focus and is used again, as focus changes the colour and not
    // the place. The bound is 60 and not 0 because smoothed edges of small text may not reach full
    // black.
    EXPECT_LT(darkest(focused, caption), 60);
}

// The first brand puts the icon beside texts of size 10, the second above texts of size 8; the app
// key passed to openHome() selects the brand.
INSTANTIATE_TEST_SUITE_P(Brands, CheckinLayout,
                         ::testing::Values(LayoutRow{"Product", "corvalen", 10, false},
                                           LayoutRow{"SecondBrand", "ruvo", 8, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace checkin_test

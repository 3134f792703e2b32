// The status refresh in the app against the demo service: its age limit, a used-up plan
// with the tunnel up, the revoked sign-in with its dialog and local sign-out, and a reply
// that arrives after the user signed out.
#include <QTest>

#include "app/account/revokedsignin.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "app/service/endpoints.h"
#include "app/shell/homepage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
namespace toolkit = corvalen::toolkit;
using namespace std::chrono_literals;

namespace revoked_refresh_test {

// Searches the window's whole child tree, matches on the translated title and skips a box that is
// no longer mounted, so a closed dialog whose object still exists is not counted. The tests rely
// on this both for "exactly one" and for "none left".
QList<AlertDialogBox *> loggedOutDialogs(QWidget &window)
{
    QList<AlertDialogBox *> found;
    const QString title = translate(QStringLiteral("device_logged_out_title"));
    for (AlertDialogBox *box : window.findChildren<AlertDialogBox *>())
        if (box->options().title == title && box->mounted())
            found.append(box);
    return found;
}

// Sends the access request directly and passes a failure to the store's error handler, giving the
// revoked test a second route to the same refusal. The token is taken by value because the spawned
// coroutine can outlive the caller's argument; the store is a plain pointer and must outlive the
// request.
QCoro::Task<void> requestAccessesForRevoke(StoreModel *store, QString token)
{
    std::exception_ptr failure;
    try {
        ApiRequestOptions options;
        options.params = nlohmann::ordered_json{{"token", token.toStdString()}};
        co_await callEndpoint(*ApiClient::shared(), endpoints::kUserAccessGet, std::move(options),
                              EndpointReply::Status);
    } catch (...) {
        failure = std::current_exception();
    }
    // Stays null when the request succeeded, so the handler runs only for a thrown error, and only
    // after the catch block has ended.
    if (failure && store)
        handleStoreModelError(*store, failure);
}

} // namespace revoked_refresh_test

using namespace revoked_refresh_test;

class RevokedRefresh : public AccountFixture {};

TEST_F(RevokedRefresh, MaxAgeCountsOnTheModelsClock)
{
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp();
    QDateTime now = QDateTime::currentDateTime();
    // The lambda holds a reference, so assigning to now below moves the model's clock without any
    // real waiting.
    users->setClock([&now]() { return now; });
    runTask(users->refreshUserStatus());
    // Counted after the first refresh, so requests made while the app opened do not disturb the
    // comparisons.
    const int before = userRequests();
    ASSERT_EQ(users->lastStatusRefresh(), std::optional<QDateTime>(now));

    const QDateTime first = now;
    RefreshUserOptions o;
    o.maxAge = 300s;
    // At 299 s the last refresh is younger than the 300 s limit and no request goes out. At
    // exactly 300 s it is too old: one request is sent and the refresh time moves to the new now.
    now = first.addSecs(299);
    runTask(users->refreshUserStatus(o));
    EXPECT_EQ(userRequests(), before);
    now = first.addSecs(300);
    runTask(users->refreshUserStatus(o));
    EXPECT_EQ(userRequests(), before + 1);
    EXPECT_EQ(users->lastStatusRefresh(), std::optional<QDateTime>(now));
}

TEST_F(RevokedRefresh, AUsedUpPlanIsAcceptedAndTakesTheTunnelDown)
{
    storeDemoUser(demo::kDemoExpiredToken, demo::kDemoExpiredUid);
    UserModel *users = openApp();
    // The tunnel has to be up before the refresh, otherwise there would be nothing for the used-up
    // plan to take down.
    bringTunnelUp();
    int done = 0;
    RefreshUserOptions o;
    o.onDone = [&done](const RefreshDoneValue &) { ++done; };
    runTask(users->refreshUserStatus(o));
    // A used-up plan counts as a successful refresh: the done callback runs once and the user
    // stays signed in, with only the type showing the change.
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(isSignedIn(*users));
    EXPECT_EQ(userTypeOf(*users), QStringLiteral("free_purchased"));
    // Polled rather than checked at once, since the switch-off may finish after the refresh task
    // has ended.
    EXPECT_TRUE(waitUntil([this]() { return host->count(QStringLiteral("off")) == 1; }));
    EXPECT_TRUE(waitUntil([this]() { return !vpn->isTunnelUp(); }));
}

TEST_F(RevokedRefresh, AnEmptyTokenInTheReplyKeepsTheOneSent)
{
    storeDemoUser(demo::kDemoAdminToken, demo::kDemoAdminUid);
    UserModel *users = openApp();
    runTask(users->refreshUserStatus());
    ASSERT_TRUE(users->user());
    EXPECT_EQ(users->user()->token, QString::fromLatin1(demo::kDemoAdminToken));
    EXPECT_TRUE(userHasRole(*users, QStringLiteral("admin")));
    // The token must survive in the saved record as well as in the model, or the next start would
    // restore a user without one.
    const auto stored = storedUser();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["token"], demo::kDemoAdminToken);
}

TEST_F(RevokedRefresh, RevokedEverywhereAtOnceShowsOneDialogAndSignsOutOnce)
{
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp();
    ASSERT_TRUE(isSignedIn(*users));
    int signOuts = 0;
    // Counts change signals that arrive with no user set, so a second sign-out announced by the
    // model would raise the total above one.
    QObject::connect(users, &UserModel::changed, users, [&signOuts, users]() {
        if (!users->user())
            ++signOuts;
    });
    auto *accesses = ui->root->models()->lookup<AccessModel>();
    auto *store = ui->root->models()->lookup<StoreModel>();
    accounts().revoke(token);
    const QString accessPath = QStringLiteral("/api/v3/user/access/get");
    // Taken as a baseline because opening the app may already have asked for accesses. Two of the
    // three tasks below use this path, so with a baseline of 1 the wait further down ends at 3.
    const qsizetype accessRequests = accounts().requestsTo(accessPath).size();

    QStringList errors;
    RefreshUserOptions o;
    o.onError = [&errors](std::exception_ptr e) { errors << endpointFailureMessage(e); };
    // Spawned rather than run one after another, so the three refusals overlap and compete to open
    // the dialog.
    toolkit::spawn(users->refreshUserStatus(o));
    toolkit::spawn(accesses->loadAccesses(token));
    toolkit::spawn(requestAccessesForRevoke(store, token));
    ASSERT_TRUE(waitUntil([&]() { return loggedOutDialogs(ui->window).size() == 1; }));
    // Every revoked reply is in before the dialog closes; still one dialog.
    ASSERT_TRUE(waitUntil(
        [&]() { return accounts().requestsTo(accessPath).size() >= accessRequests + 2; }));
    processEvents();
    EXPECT_EQ(loggedOutDialogs(ui->window).size(), 1);
    EXPECT_TRUE(users->revokedDialogShown());
    EXPECT_TRUE(isSignedIn(*users)) << "the sign-out waits for the dialog";
    saveScreenshot(loggedOutDialogs(ui->window).first()->window(),
                   QStringLiteral("device_logged_out_corvalen"));

    // Pressing the button is what lets the sign-out go ahead; until then the user was still signed
    // in.
    QTest::mouseClick(loggedOutDialogs(ui->window).first()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !users->revokedDialogShown(); }));
    processEvents();
    EXPECT_FALSE(users->user());
    EXPECT_EQ(signOuts, 1);
    // A revoked sign-in is reported through the dialog alone; the refresh's error callback must
    // not hear of it as well.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char(';')).toStdString();
    EXPECT_FALSE(storedUser());
    // A deletion the sign-out sent has its reply pending: once nothing is, it has arrived.
    runTask(toolkit::whenNoPendingWork(std::chrono::seconds(3)));
    processEvents();
    // The sign-out is local: the server already refuses this token, so no request to delete it may
    // be sent.
    EXPECT_TRUE(accounts().requestsTo(QStringLiteral("/api/v3/user/token/delete")).isEmpty());
    EXPECT_TRUE(loggedOutDialogs(ui->window).isEmpty());
    EXPECT_TRUE(waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }));
}

TEST_F(RevokedRefresh, TheDialogLooksRightForTheSecondBrand)
{
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp(QStringLiteral("ruvo"));
    accounts().revoke(QString::fromLatin1(demo::kDemoUserToken));
    // Nothing presses the button while this runs, so the refresh has to end with the dialog still
    // open.
    runTask(users->refreshUserStatus());
    ASSERT_TRUE(waitUntil([&]() { return loggedOutDialogs(ui->window).size() == 1; }));
    AlertDialogBox *box = loggedOutDialogs(ui->window).first();
    EXPECT_EQ(box->paragraphTexts(),
              QStringList{translate(QStringLiteral("device_logged_out_msg"))});
    EXPECT_NE(box->options().header, nullptr);
    saveScreenshot(box->window(), QStringLiteral("device_logged_out_ruvo"));
}

TEST_F(RevokedRefresh, AContextGoneBeforeTheDialogShowsItOverTheTopPageAndTheEndIsHome)
{
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp();
    ASSERT_TRUE(waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }));
    // Away from home when the refusal comes.
    goToRoute(navigatorKey().currentContext(), QStringLiteral("faq"));
    ASSERT_TRUE(
        waitUntil([&]() { return ui->topPage() && !qobject_cast<HomePage *>(ui->topPage()); }));
    const auto error = std::make_exception_ptr(UserModelError(QStringLiteral("invalid token")));
    // A loading popup that saw the refusal and was dismissed with its request.
    auto *gone = new QWidget(&ui->window);
    handleRevokedSignIn(*users, gone, error);
    // The flag is set before the handler returns, ahead of the dialog itself. That is why a second
    // refusal, as sent below, can be recognised and opens no second box.
    EXPECT_TRUE(users->revokedDialogShown());
    // Deleted before the event loop runs again, so the dialog has to find another parent than the
    // widget it was given.
    delete gone;
    ASSERT_TRUE(waitUntil([&]() { return loggedOutDialogs(ui->window).size() == 1; }));
    handleRevokedSignIn(*users, navigatorKey().currentContext(), error);
    processEvents();
    EXPECT_EQ(loggedOutDialogs(ui->window).size(), 1);
    EXPECT_TRUE(isSignedIn(*users)) << "the sign-out waits for the dialog";

    QTest::mouseClick(loggedOutDialogs(ui->window).first()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !users->revokedDialogShown(); }));
    EXPECT_FALSE(isSignedIn(*users));
    EXPECT_TRUE(waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }))
        << "back home";
}

// A refresh whose reply comes after the user changed (signed out, or another sign-in took
// the token's place) installs nothing, yet its caller hears how it ended: a refusal of
// the past token goes to its error callback and signs nobody out.
struct OvertakenRow {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    const char *token; // the stored user's; an unknown one is refused
    bool signOut;      // else another user signs in meanwhile
    // Must agree with the token: true for the unknown one, false for the demo user's.
    bool refused;
};

class OvertakenRefresh : public RevokedRefresh,
                         public ::testing::WithParamInterface<OvertakenRow> {};

TEST_P(OvertakenRefresh, InstallsNothingAndStillAnswersItsCaller)
{
    const OvertakenRow &row = GetParam();
    storeDemoUser(row.token);
    UserModel *users = openApp();
    ASSERT_TRUE(isSignedIn(*users));
    // The hold has to be in place before the refresh starts, so that the user can change while the
    // reply is outstanding.
    accounts().hold(QStringLiteral("/api/v3/user/get"));
    int done = 0;
    int failed = 0;
    std::optional<UserRecord> doneWith;
    RefreshUserOptions o;
    o.onDone = [&](const RefreshDoneValue &value) {
        ++done;
        if (const auto *record = std::get_if<UserRecord>(&value))
            doneWith = *record;
    };
    o.onError = [&](std::exception_ptr) { ++failed; };
    bool ended = false;
    // Connected instead of run to its end, because the task cannot finish until the held reply is
    // released below.
    QCoro::connect(users->refreshUserStatus(o), users, [&ended]() { ended = true; });
    ASSERT_TRUE(waitUntil([&]() { return accounts().heldCount() >= 1; }));

    const QString other = QStringLiteral("other-token");
    if (row.signOut) {
        goToRoute(navigatorKey().currentContext(), QStringLiteral("logout"));
        ASSERT_TRUE(waitUntil([&]() { return !users->user(); }));
    } else {
        users->setUser(
            userRecord(QStringLiteral("77"), QStringLiteral("other"), other, {{"status", "ok"}}));
    }
    accounts().release();
    ASSERT_TRUE(waitUntil([&]() { return ended; }));
    processEvents();

    // Exactly one callback runs, once. SignedOutReply gives done 1 and failed 0;
    // OtherSignInRefusal gives done 0 and failed 1.
    EXPECT_EQ(done, row.refused ? 0 : 1);
    EXPECT_EQ(failed, row.refused ? 1 : 0);
    if (!row.refused) {
        ASSERT_TRUE(doneWith.has_value());
        // The caller receives the record of the token it asked about, even though the model no
        // longer holds that user.
        EXPECT_EQ(doneWith->token, QString::fromLatin1(row.token));
    }
    EXPECT_FALSE(users->busy());
    EXPECT_TRUE(loggedOutDialogs(ui->window).isEmpty())
        << "a past token's refusal is no revoked sign-in";
    if (row.signOut) {
        EXPECT_FALSE(users->user());
        EXPECT_FALSE(currentUser());
        EXPECT_FALSE(storedUser());
        // The app is torn down and a fresh model reads the storage, which shows that the late
        // reply did not write the old user back.
        ui.reset();
        auto restarted = std::make_unique<UserModel>();
        runTask(restarted->whenReady());
        EXPECT_FALSE(restarted->user());
    } else {
        ASSERT_TRUE(users->user());
        EXPECT_EQ(users->user()->token, other);
    }
}

// The four rows cross both ways of losing the user with both kinds of reply.
INSTANTIATE_TEST_SUITE_P(
    Changes, OvertakenRefresh,
    ::testing::Values(OvertakenRow{"SignedOutReply", demo::kDemoUserToken, true, false},
                      OvertakenRow{"SignedOutRefusal", "unknown-token", true, true},
                      OvertakenRow{"OtherSignInReply", demo::kDemoUserToken, false, false},
                      OvertakenRow{"OtherSignInRefusal", "unknown-token", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RevokedRefresh, TheOptionsReachTheRequestAndASignUpSetsTheFlags)
{
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp();
    ASSERT_NE(userTypeOf(*users), QStringLiteral("new"));
    RefreshUserOptions o;
    o.reportUse = true;
    o.node = QStringLiteral("Tokyo 3|vip");
    o.markNewUser = true;
    // With a done value set, the callback receives it as a QVariant in place of the user record
    // that the overtaken test reads.
    o.doneValue = QStringLiteral("checked in");
    QVariant handed;
    o.onDone = [&handed](const RefreshDoneValue &value) {
        if (std::holds_alternative<QVariant>(value))
            handed = std::get<QVariant>(value);
    };
    runTask(users->refreshUserStatus(o));
    const auto sent = accounts().requestsTo(QStringLiteral("/api/v3/user/get"));
    ASSERT_FALSE(sent.isEmpty());
    // The last request is examined because opening the app may have sent earlier ones without
    // these options.
    EXPECT_EQ(sent.last().value(QStringLiteral("used")).toBool(), true);
    EXPECT_EQ(sent.last().value(QStringLiteral("node")).toString(), QStringLiteral("Tokyo 3|vip"));
    // An option left unset is absent from the request, not sent as empty.
    EXPECT_FALSE(sent.last().contains(QStringLiteral("devices")));
    EXPECT_EQ(handed, QVariant(QStringLiteral("checked in")));
    // The new plan's access lookup takes the new-user mark back off (the access loader
    // decides it from the orders); the never-purchased flag stays.
    EXPECT_FALSE(users->isNewUser());
    EXPECT_TRUE(users->userNeverPurchased());
}

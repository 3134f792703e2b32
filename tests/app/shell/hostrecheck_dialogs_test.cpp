// The re-check's dialogs, the connectivity waits and the failure handling after a search
// that found no host.

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "tests/app/shell/hostrecheck_fixture.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"

using namespace corvalen::app;
using corvalen::testing::HostRecheckFixture;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::saveScreenshot;
using corvalen::testing::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// A failure map as the search's summary holds it.
Json failure(const char *host, const char *code, const char *message, const char *rawType)
{
    // The two helpers below differ in the raw type, the code and the message. The message is the
    // text the dialog must show as a paragraph. The nested braces matter: lists of string-keyed
    // pairs become JSON objects.
    return Json{{"host", host},
                {"error",
                 {{"raw", {{"type", rawType}, {"text", "boom"}}},
                  {"reason", "r"},
                  {"message", message},
                  {"error_code", code}}}};
}

// A client failure. One of these in the list is enough for the repair to be offered.
Json refused(const char *host)
{
    return failure(host, "7400", "Could not reach the service. (7400)", "ClientException");
}

// A timeout. A list made up of these alone gets the "Keep trying" button and no repair.
Json timedOut(const char *host)
{
    return failure(host, "9408", "The service took too long to answer. (9408)", "TimeoutException");
}

// A list of failures and the dialog expected for it. repairOffered also stands for the close
// button, since the two appear together.
struct FailureDialogCase {
    const char *name;
    const char *appKey;
    std::vector<Json> failures;
    bool repairOffered;
    QString buttonText;
};

class HostFailureDialog : public HostRecheckFixture,
                          public ::testing::WithParamInterface<FailureDialogCase> {
protected:
    // The brand has to be known before the app root is built, so it is taken from the row here and
    // not set in the test body.
    void SetUp() override { setUpApp(QLatin1String(GetParam().appKey)); }
};

TEST_P(HostFailureDialog, OffersTheRepairOnlyForClientFailures)
{
    const auto &c = GetParam();
    m_connectivity->types = {QStringLiteral("none")};
    // The returned task stays pending while the dialog is open. It is kept so that the test can
    // inspect the box first and wait for the task after closing it.
    auto shown = showHostFailure(c.failures);
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    AlertDialogBox *box = shownAlert();
    // Being the top route comes before being visible, so both are awaited before the screenshot
    // and the clicks.
    ASSERT_TRUE(waitUntil([box]() { return box->isVisible(); }));
    processEvents();
    saveScreenshot(&m_root->window, QStringLiteral("host_failure_%1").arg(QLatin1String(c.name)));

    EXPECT_EQ(box->options().title, QStringLiteral("No connection to the service"));
    EXPECT_EQ(box->options().titleColor, QColor::fromRgba(0xFFF44336));
    // A fatal check, because the loop below indexes the paragraphs by the failure's position. It
    // also fixes one paragraph for each failure, in the order of the list.
    ASSERT_EQ(box->paragraphTexts().size(), qsizetype(c.failures.size()));
    for (std::size_t i = 0; i < c.failures.size(); ++i)
        EXPECT_EQ(box->paragraphTexts().at(qsizetype(i)),
                  QString::fromStdString(c.failures[i]["error"]["message"].get<std::string>()));
    auto *button = box->primaryButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), c.buttonText);
    // Without a repair to decline, the primary button is the only way out and no close button is
    // built.
    EXPECT_EQ(box->closeButton() != nullptr, c.repairOffered);

    // Closing it (or its only button) does nothing more: no re-check starts.
    if (c.repairOffered)
        QTest::mouseClick(box->closeButton(), Qt::LeftButton);
    else
        QTest::mouseClick(button, Qt::LeftButton);
    // Closing the box must let the held task run to its end. The checks after it then see the
    // final state: no search running, and neither an alert nor the busy popup left on the
    // navigator.
    EXPECT_TRUE(runTask(std::move(shown)));
    EXPECT_FALSE(hostCheckRunning());
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_FALSE(loadingPopupShown());
}

// The first row mixes a refusal with a timeout and still expects the repair, so the timeout does
// not outweigh the client failure. The remaining rows hold one kind each. Both brands expect the
// same texts.
INSTANTIATE_TEST_SUITE_P(
    Lists, HostFailureDialog,
    ::testing::Values(FailureDialogCase{"refused_product",
                                        "corvalen",
                                        {refused("http://a"), timedOut("http://b")},
                                        true,
                                        QStringLiteral("Repair network")},
                      FailureDialogCase{"refused_second_brand",
                                        "ruvo",
                                        {refused("http://a")},
                                        true,
                                        QStringLiteral("Repair network")},
                      FailureDialogCase{"timeouts_product",
                                        "corvalen",
                                        {timedOut("http://a"), timedOut("http://b")},
                                        false,
                                        QStringLiteral("Keep trying")},
                      FailureDialogCase{"timeouts_second_brand",
                                        "ruvo",
                                        {timedOut("http://a")},
                                        false,
                                        QStringLiteral("Keep trying")}),
    [](const auto &info) { return std::string(info.param.name); });

// An action name with the title and message expected for it. The success flag selects which of the
// two dialog builders is called.
struct ResultDialogCase {
    const char *name;
    const char *appKey;
    bool success;
    QString action;
    QString title;
    QString message;
};

class HostResultDialog : public HostRecheckFixture,
                         public ::testing::WithParamInterface<ResultDialogCase> {
protected:
    void SetUp() override { setUpApp(QLatin1String(GetParam().appKey)); }
};

TEST_P(HostResultDialog, ShowsTheActionsTexts)
{
    const auto &c = GetParam();
    AlertDialogBox *box =
        c.success ? hostResetSuccessDialog(c.action) : hostResetFailedDialog(c.action);
    // The builder only creates the box. Showing it through the navigator gives the task that later
    // carries the value the dialog was closed with.
    auto shown = corvalen::toolkit::showDialog(navigatorKey().currentContext(), box);
    ASSERT_TRUE(waitUntil([box]() { return box->isVisible(); }));
    processEvents();
    saveScreenshot(&m_root->window, QStringLiteral("host_result_%1").arg(QLatin1String(c.name)));
    EXPECT_EQ(box->options().title, c.title);
    EXPECT_EQ(box->paragraphTexts(), QStringList{c.message});
    EXPECT_EQ(box->closeButton(), nullptr);
    // Only the failed dialog colours its title. On success the option has to be unset, not merely
    // a different colour, so that the title keeps its default.
    if (c.success)
        EXPECT_FALSE(box->options().titleColor.has_value());
    else
        EXPECT_EQ(box->options().titleColor, QColor::fromRgba(0xFFF44336));
    QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
    const auto value = runTask(std::move(shown));
    // Checked in two steps: first that the task finished with a result, then that the primary
    // button closed the dialog with true. Reading the value without the first check would
    // dereference an empty result.
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->toBool());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, HostResultDialog,
    ::testing::Values(
        ResultDialogCase{
            "success_product", "corvalen", true, QStringLiteral("host_get"),
            QStringLiteral("Connected to the service"),
            QStringLiteral("A working server was found and the app is up to date again.")},
        ResultDialogCase{
            "success_second_brand", "ruvo", true, QStringLiteral("host_get"),
            QStringLiteral("Connected to the service"),
            QStringLiteral("A working server was found and the app is up to date again.")},
        ResultDialogCase{
            "brain_reset_failed_product", "corvalen", false, QStringLiteral("brain_reset"),
            QStringLiteral("Reset failed"),
            QStringLiteral("The app could not be reset. Check your network and try again.")}),
    [](const auto &info) { return std::string(info.param.name); });

using HostRecheckDialogs = HostRecheckFixture;

// An unknown action must lead to an empty paragraph list, not to the raw translation key on
// screen. The box is never handed to showDialog, so the test owns it and deletes it itself.
TEST_F(HostRecheckDialogs, AMessageWithoutTranslationGivesNoParagraph)
{
    setUpApp();
    std::unique_ptr<AlertDialogBox> box(hostResetSuccessDialog(QStringLiteral("no_such_action")));
    EXPECT_TRUE(box->paragraphTexts().isEmpty());
}

TEST_F(HostRecheckDialogs, ThePrivacyDialogOnlyClosesByAgreeing)
{
    setUpApp();
    ConfirmDialog *dialog = hostResetPrivacyDialog(QStringLiteral("We keep <b>nothing</b>."));
    corvalen::toolkit::DialogOptions d;
    // Switches off closing by a click beside the dialog. The steps below try the other ways out, a
    // back request and the Escape key.
    d.barrierDismissible = false;
    auto shown = corvalen::toolkit::showDialog(navigatorKey().currentContext(), dialog, d);
    ASSERT_TRUE(waitUntil([dialog]() { return dialog->isVisible(); }));
    // With no cancel button there is no visible way to refuse, so agreeing is the one answer the
    // dialog can return.
    EXPECT_EQ(dialog->cancelButton(), nullptr);
    EXPECT_EQ(dialog->confirmButton()->property("text").toString(), QStringLiteral("Agree"));
    auto *text = dialog->findChild<QLabel *>(QStringLiteral("privacy_text"));
    ASSERT_NE(text, nullptr);
    // The policy text contains markup such as <b>, which would be displayed literally if the label
    // used plain text.
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    nav()->maybePop();
    QTest::keyClick(dialog, Qt::Key_Escape);
    processEvents();
    // Compares with the same dialog object, so a dialog that was closed and replaced by a new one
    // would fail as well.
    EXPECT_EQ(topDialog<ConfirmDialog>(), dialog);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    const auto value = runTask(std::move(shown));
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->toBool());
}

// The link types the fake source reports and whether they count as a connection.
struct ConnectivityCase {
    const char *name;
    QStringList types;
    bool connected;
};

class Connectivity : public HostRecheckFixture,
                     public ::testing::WithParamInterface<ConnectivityCase> {
protected:
    void SetUp() override { setUpApp(); }
};

TEST_P(Connectivity, AnyLinkButNoneCounts)
{
    m_connectivity->types = GetParam().types;
    const auto connected = runTask(hasConnectivity());
    ASSERT_TRUE(connected);
    EXPECT_EQ(*connected, GetParam().connected);
    // One question to the host is enough for an answer. Repeating the check is left to
    // waitForInternet.
    EXPECT_EQ(m_connectivity->checks, 1);
}

// "other" counts as connected because any named link but "none" does. An empty list is treated
// like "none", so a host that reports no type at all is offline.
INSTANTIATE_TEST_SUITE_P(
    Types, Connectivity,
    ::testing::Values(ConnectivityCase{"wifi", {QStringLiteral("wifi")}, true},
                      ConnectivityCase{"other", {QStringLiteral("other")}, true},
                      ConnectivityCase{"none", {QStringLiteral("none")}, false},
                      ConnectivityCase{"nothing", {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The fixture sets three checks with 20 ms between them, so the wait ends soon with false after
// exactly three questions. A limit that is off by one would show in the count.
TEST_F(HostRecheckDialogs, WaitForInternetGivesUpAfterItsChecks)
{
    setUpApp();
    m_connectivity->types = {QStringLiteral("none")};
    const auto found = runTask(waitForInternet());
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(m_connectivity->checks, hostRecheckTimings().internetChecks);
}

// The fake source keeps its initial types here, which count as a link. The count of one shows that
// no further check follows a success.
TEST_F(HostRecheckDialogs, WaitForInternetStopsAtTheFirstSuccess)
{
    setUpApp();
    const auto found = runTask(waitForInternet());
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found);
    EXPECT_EQ(m_connectivity->checks, 1);
}

TEST_F(HostRecheckDialogs, AHostThatDoesNotAnswerTheCheckMeansNoConnection)
{
    setUpApp();
    // The channel answers nothing: the check times out.
    m_connectivityChannel->setMethodCallHandler(
        [](const corvalen::toolkit::MethodCall &, corvalen::toolkit::MethodResultPtr) {});
    // Has to follow setUpApp, which overwrites the timings with its own. Lowering the fixture's
    // 2000 ms to 100 ms keeps the test short and well inside the five seconds runTask is given.
    hostRecheckTimings().connectivityTimeout = std::chrono::milliseconds(100);
    const auto connected = runTask(hasConnectivity(), std::chrono::seconds(5));
    ASSERT_TRUE(connected);
    EXPECT_FALSE(*connected);
}

// Covers the call with and without the start-up flag. The zero count shows that an empty list
// returns before the network is looked at, so start-up is not delayed by the waits when there is
// nothing to tell.
TEST_F(HostRecheckDialogs, AnEmptyFailureListShowsNothing)
{
    setUpApp();
    EXPECT_TRUE(runTask(showHostFailure({}, true)));
    EXPECT_TRUE(runTask(showHostFailure({})));
    EXPECT_EQ(m_connectivity->checks, 0);
    EXPECT_EQ(shownAlert(), nullptr);
}

// At start-up the dialog waits for the network checks: only once every one of them found
// no link is the failure told.
TEST_F(HostRecheckDialogs, AtStartUpWithoutConnectionTheDialogComesAfterTheNetworkWait)
{
    setUpApp();
    m_connectivity->types = {QStringLiteral("none")};
    // Longer than the fixture's 20 ms, so that the 5 ms poll below gets many looks between two
    // checks and would catch a dialog that came too early.
    hostRecheckTimings().internetCheckPause = std::chrono::milliseconds(100);
    // -1 means that no dialog has been seen yet. The poll writes the count only once, so later
    // checks cannot hide an early dialog: one shown after the first check would leave 1 here, not
    // the expected 3.
    int checksWhenShown = -1;
    QTimer poll;
    poll.setInterval(5);
    // Runs inside the event loop that waitUntil keeps turning, so the count is taken within about
    // one poll step of the dialog appearing.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&]() {
        if (checksWhenShown < 0 && shownAlert() != nullptr)
            checksWhenShown = m_connectivity->checks;
    });
    poll.start();
    auto shown = showHostFailure({refused("http://a")}, true);
    // Nothing may be shown in the same call. At this point the task has been started but the waits
    // between the checks have not yet passed.
    EXPECT_EQ(shownAlert(), nullptr) << "not before the network was checked";
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }, std::chrono::seconds(10)));
    poll.stop();
    EXPECT_EQ(checksWhenShown, hostRecheckTimings().internetChecks)
        << "shown before the network wait ended";
    AlertDialogBox *box = shownAlert();
    EXPECT_EQ(box->options().title, QStringLiteral("No connection to the service"));
    EXPECT_EQ(box->primaryButton()->property("text").toString(), QStringLiteral("Repair network"));
    // The start-up path ends in the dialog and does not begin a search by itself. The same is
    // checked again after the box is closed.
    EXPECT_FALSE(hostCheckRunning()) << "no search without a network";
    ASSERT_NE(box->closeButton(), nullptr);
    QTest::mouseClick(box->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(shown)));
    EXPECT_FALSE(hostCheckRunning());
}

} // namespace

// The devices page (route "unbind") in the app against the demo service: the list it
// refreshes on opening, this device's row, the unbind that waits for the service, the
// login page's replace mode and a sign-in while it is open.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTest>

#include "app/account/devicespage.h"
#include "app/account/state/deviceidentity.h"
#include "app/foundation/buildvalues.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace devicespage_test {

// Drives the devices page inside the running app and reads the outcome from the page's rows and
// widgets, the requests the demo service counted and the analytics events that were recorded. A
// test stores a user first if it needs one, then calls openApp, then openDevices, because the
// route is opened on the navigator the app provides. Passing tokens and login as route arguments
// puts the page in replace mode with exactly those rows; without them it loads the account's list
// from the service. Rows the service delivers are looked up by token id when one device matters,
// while rows a test supplies are addressed by position.
QString labelTexts(const QWidget *cell)
{
    QStringList texts;
    // findChildren looks only at descendants, so a cell that is itself a label needs this extra
    // look or its text would be missing.
    if (const auto *own = qobject_cast<const QLabel *>(cell))
        texts << own->text();
    for (const QLabel *label : cell->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

// Two rows in the shape the page takes as its tokens argument: id 601 becomes device "other-601",
// named "Office Mac 601". There is no device_model key, so a test that needs one inserts it.
QVariantList demoTokens()
{
    QVariantList tokens;
    for (const char *id : {"601", "602"}) {
        tokens.append(QVariantMap{
            {QStringLiteral("id"), QString::fromLatin1(id).toInt()},
            {QStringLiteral("device"), QString(QStringLiteral("other-") + QLatin1String(id))},
            {QStringLiteral("device_name"),
             QString(QStringLiteral("Office Mac ") + QLatin1String(id))},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("device_os_version"), QStringLiteral("13.6")},
            {QStringLiteral("last_used"), QStringLiteral("2026-11-02 08:15:00")}});
    }
    return tokens;
}

} // namespace devicespage_test

using namespace devicespage_test;

class DevicesPageTest : public AccountFixture {
protected:
    // A page that never appears is recorded with EXPECT, which doesn't stop the test, and null is
    // returned; callers therefore ASSERT on the result before using it.
    DevicesPage *openDevices(QVariantMap args = {})
    {
        goToRoute(navigatorKey().currentContext(), QStringLiteral("unbind"), std::move(args));
        DevicesPage *page = nullptr;
        // The condition assigns page on each poll, so after a timeout page holds the result of the
        // last cast, which is null.
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<DevicesPage *>(ui->topPage())) != nullptr; }));
        return page;
    }

    // Returns -1 when no row has the id, so check the result before using it as an index. A
    // position holds only until the list changes.
    int indexOfToken(const DevicesPage &page, int id)
    {
        for (qsizetype i = 0; i < page.deviceRows().size(); ++i)
            if (page.deviceRows()[i].toMap().value(QStringLiteral("id")).toInt() == id)
                return int(i);
        return -1;
    }
};

TEST_F(DevicesPageTest, ListsTheAccountsDevicesWithThisOneMarked)
{
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    // Counted after openApp, so requests made while the app started don't add to the single one
    // the page is expected to send.
    const int before = userRequests(true);
    DevicesPage *page = openDevices();
    ASSERT_TRUE(page);
    ASSERT_TRUE(
        waitUntil([&]() { return page->deviceRows().size() == 3 && !page->devicesLoading(); }));
    processEvents();
    EXPECT_EQ(userRequests(true), before + 1);
    EXPECT_FALSE(page->progressBar()->isVisible());

    const int own = indexOfToken(*page, demo::kDemoOwnTokenId);
    // A missing row gives -1, which must not reach the widget lookups below.
    ASSERT_GE(own, 0);
    EXPECT_EQ(page->unbindButton(own), nullptr);
    // labelTexts joins every label in the cell, so equality also shows that the marker is the only
    // text there.
    EXPECT_EQ(labelTexts(page->rowAction(own)), translate(QStringLiteral("current_device")));

    const int phone = indexOfToken(*page, demo::kDemoPhoneTokenId);
    ASSERT_NE(page->unbindButton(phone), nullptr);
    EXPECT_TRUE(labelTexts(page->rowInfo(phone)).contains(QStringLiteral("Demo phone")));
    EXPECT_TRUE(labelTexts(page->rowInfo(phone)).contains(QStringLiteral("iOS 17.4")));

    const QString tablet = labelTexts(page->rowInfo(indexOfToken(*page, demo::kDemoTabletTokenId)));
    EXPECT_TRUE(tablet.contains(translate(QStringLiteral("device_last_used_unavailable"))))
        << tablet.toStdString();
}

TEST_F(DevicesPageTest, AnUnbindRemovesTheRowOnlyOnceTheServiceAnswered)
{
    storeDemoUser(demo::kDemoUserToken);
    UserModel *users = openApp();
    DevicesPage *page = openDevices();
    ASSERT_TRUE(page);
    ASSERT_TRUE(
        waitUntil([&]() { return page->deviceRows().size() == 3 && !page->devicesLoading(); }));

    const QString deletePath = QStringLiteral("/api/v3/user/token/delete");
    // Holding the reply has to come before the click; otherwise the service could answer before
    // the waiting state is examined.
    accounts().hold(deletePath);
    const int phone = indexOfToken(*page, demo::kDemoPhoneTokenId);
    QTest::mouseClick(page->unbindButton(phone), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return accounts().heldCount() == 1; }));
    processEvents();
    EXPECT_EQ(page->deviceRows().size(), 3);
    // The waiting state is kept in the row's own map under "loading", and the row stays at the
    // same index until the reply arrives.
    EXPECT_TRUE(page->deviceRows()[phone].toMap().value(QStringLiteral("loading")).toBool());
    EXPECT_EQ(page->unbindButton(phone), nullptr) << "a loading row shows no button";
    // The event is already recorded while the reply is held, so it reports the user's action and
    // not its success.
    ASSERT_EQ(eventsNamed(QStringLiteral("device_unbind")).size(), 1u);
    EXPECT_EQ(
        eventsNamed(QStringLiteral("device_unbind"))[0].parameters.value(QStringLiteral("type")),
        QVariant(QStringLiteral("user action")));

    accounts().release();
    ASSERT_TRUE(waitUntil([&]() { return page->deviceRows().size() == 2; }));
    EXPECT_EQ(indexOfToken(*page, demo::kDemoPhoneTokenId), -1);
    const auto sent = accounts().requestsTo(deletePath);
    ASSERT_EQ(sent.size(), 1);
    // The request carries two different tokens: tid names the one to delete, token is the
    // signed-in user's own.
    EXPECT_EQ(sent[0].value(QStringLiteral("tid")).toString(),
              QString::number(demo::kDemoPhoneTokenId));
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(),
              QString::fromLatin1(demo::kDemoUserToken));
    ASSERT_TRUE(users->user());
    // The stored user's device count follows the list, 3 - 1 = 2, and removing another device
    // leaves this one signed in.
    EXPECT_EQ(users->user()->deviceCount, std::optional<int>(2));
    EXPECT_TRUE(isSignedIn(*users));
}

TEST_F(DevicesPageTest, ReplaceModeHandsTheRowToTheLogin)
{
    storeDemoUser(demo::kDemoUserToken);
    openApp(QStringLiteral("ruvo"));
    const int before = userRequests();
    QStringList replaced;
    // The callback writes to a local by reference, so replaced must outlive every call. It never
    // awaits, so the entry is in place as soon as the call returns.
    DeviceLoginCallback login = [&replaced](std::optional<QString> id) -> QCoro::Task<void> {
        replaced << id.value_or(QString());
        co_return;
    };
    DevicesPage *page = openDevices({{QStringLiteral("tokens"), demoTokens()},
                                     {QStringLiteral("login"), QVariant::fromValue(login)}});
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->replaceMode());
    processEvents();
    ASSERT_EQ(page->deviceRows().size(), 2);

    // Position 1 is the second entry of demoTokens, id 602; the login receives that id as the
    // string "602".
    QTest::mouseClick(page->unbindButton(1), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !replaced.isEmpty(); }));
    processEvents();
    EXPECT_EQ(replaced, QStringList{QStringLiteral("602")});
    ASSERT_EQ(eventsNamed(QStringLiteral("device_unbind")).size(), 1u);
    // The same event name is used in both modes; only the type tells an unbind forced by the
    // device limit from one the user chose in the normal list.
    EXPECT_EQ(
        eventsNamed(QStringLiteral("device_unbind"))[0].parameters.value(QStringLiteral("type")),
        QVariant(QStringLiteral("max reached")));
    EXPECT_EQ(page->deviceRows().size(), 2) << "the login decides what becomes of the list";
    // The key must be absent altogether, not merely false: once the callback has finished, the row
    // is as it was before the click.
    EXPECT_FALSE(page->deviceRows()[1].toMap().contains(QStringLiteral("loading")));
    EXPECT_EQ(userRequests(), before) << "replace mode sends no refresh";
}

// One case of the layout test. The name must be unique, as it labels the test instance and ends
// the screenshot's file name; appKey picks the brand, and replace decides whether the rows come
// from demoTokens or the service.
struct BrandShot {
    const char *name;
    const char *appKey;
    bool replace;
};

class DevicesPageLook : public DevicesPageTest, public ::testing::WithParamInterface<BrandShot> {};

TEST_P(DevicesPageLook, DrawsEveryRowInTheWindow)
{
    const BrandShot &c = GetParam();
    storeDemoUser(demo::kDemoUserToken);
    openApp(QString::fromLatin1(c.appKey));
    // Left empty, the arguments open the page in its normal mode.
    QVariantMap args;
    if (c.replace) {
        DeviceLoginCallback login = [](std::optional<QString>) -> QCoro::Task<void> { co_return; };
        args = {{QStringLiteral("tokens"), demoTokens()},
                {QStringLiteral("login"), QVariant::fromValue(login)}};
    }
    DevicesPage *page = openDevices(args);
    ASSERT_TRUE(page);
    // demoTokens supplies 2 rows, the demo account has 3.
    const qsizetype rows = c.replace ? 2 : 3;
    ASSERT_TRUE(
        waitUntil([&]() { return page->deviceRows().size() == rows && !page->devicesLoading(); }));
    processEvents();
    for (int i = 0; i < rows; ++i) {
        // The action cell's top-left corner is translated into window coordinates, so the whole
        // cell, not just its origin, must lie inside the window.
        const QRect inWindow(page->rowAction(i)->mapTo(&ui->window, QPoint(0, 0)),
                             page->rowAction(i)->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), ui->window.size()).contains(inWindow)) << i;
        EXPECT_GT(page->rowInfo(i)->width(), page->rowAction(i)->width());
    }
    saveScreenshot(&ui->window, QStringLiteral("devices_page_") + QLatin1String(c.name));
}

INSTANTIATE_TEST_SUITE_P(Brands, DevicesPageLook,
                         ::testing::Values(BrandShot{"product", "corvalen", false},
                                           BrandShot{"second_brand", "ruvo", false},
                                           BrandShot{"product_replace", "corvalen", true},
                                           BrandShot{"second_brand_replace", "ruvo", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DevicesPageTest, ThisDeviceNamesItsRealSystemAndAnEmptyModelLeavesNoLine)
{
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    const DeviceIdentity before = deviceIdentity();
    // The identity is shared beyond this test, so the guard puts the old one back even when an
    // ASSERT returns early.
    const auto restore = qScopeGuard([&]() { setDeviceIdentityForTesting(before); });
    DeviceIdentity identity = before;
    identity.deviceInfoData.insert(QStringLiteral("os_name"),
                                   QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    setDeviceIdentityForTesting(identity);
    QVariantList tokens = demoTokens();
    QVariantMap own = tokens[0].toMap();
    // A row whose device equals deviceId() is this device. It keeps platform "macos" and gets
    // version "12", so finding the Debian name and no "macOS" shows that the text comes from the
    // local identity.
    own.insert(QStringLiteral("device"), deviceId());
    own.insert(QStringLiteral("device_os_version"), QStringLiteral("12"));
    own.insert(QStringLiteral("device_model"), QString());
    tokens[0] = own;
    QVariantMap other = tokens[1].toMap();
    // The second row gets an empty model too, but keeps its foreign device id, so its system is
    // still built from the token: "macOS 13.6".
    other.insert(QStringLiteral("device_model"), QString());
    tokens[1] = other;
    DeviceLoginCallback login = [](std::optional<QString>) -> QCoro::Task<void> { co_return; };
    DevicesPage *page = openDevices({{QStringLiteral("tokens"), tokens},
                                     {QStringLiteral("login"), QVariant::fromValue(login)}});
    ASSERT_TRUE(page);
    ASSERT_TRUE(
        waitUntil([&]() { return page->deviceRows().size() == 2 && !page->devicesLoading(); }));
    processEvents();
    saveScreenshot(&ui->window, QStringLiteral("devices_page_this_system"));
    const QString mine = labelTexts(page->rowInfo(0));
    EXPECT_TRUE(mine.contains(QStringLiteral("Debian GNU/Linux 12 (bookworm)")))
        << mine.toStdString();
    EXPECT_FALSE(mine.contains(QStringLiteral("macOS"))) << mine.toStdString();
    EXPECT_TRUE(labelTexts(page->rowInfo(1)).contains(QStringLiteral("macOS 13.6")));
    // An empty model must produce no label at all; a label with blank text would still take up a
    // line.
    for (int i = 0; i < 2; ++i)
        for (const QLabel *label : page->rowInfo(i)->findChildren<QLabel *>())
            EXPECT_FALSE(label->text().trimmed().isEmpty()) << "row " << i << " has a blank line";
}

TEST_F(DevicesPageTest, ASignInWhileOpenRefreshesOnce)
{
    UserModel *users = openApp();
    ASSERT_FALSE(isSignedIn(*users));
    DevicesPage *page = openDevices();
    ASSERT_TRUE(page);
    processEvents();
    const int before = userRequests(true);

    storeDemoUser(demo::kDemoUserToken);
    // The user was stored after the app had started, so the sign-in happens only when restoreUser
    // reads it here, with the page already open.
    runTask(users->restoreUser());
    ASSERT_TRUE(isSignedIn(*users));
    ASSERT_TRUE(
        waitUntil([&]() { return page->deviceRows().size() == 3 && !page->devicesLoading(); }));
    // More notifications of the same signed-in user ask for nothing more.
    users->notifyListeners();
    // Two rounds of event handling give an unwanted second refresh the chance to go out before the
    // count is compared.
    processEvents();
    processEvents();
    EXPECT_EQ(userRequests(true), before + 1);
}

TEST_F(DevicesPageTest, OpenedSignedOutItAsksForAnAccount)
{
    UserModel *users = openApp();
    ASSERT_FALSE(isSignedIn(*users));
    ASSERT_TRUE(openDevices());
    EXPECT_TRUE(waitUntil([]() {
        // The dialog is searched for by object name among all widgets, so the test doesn't depend
        // on where it is attached; a hidden one doesn't count.
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("account_required_dialog") &&
                widget->isVisible())
                return true;
        return false;
    }));
}

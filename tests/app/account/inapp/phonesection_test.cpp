// The phone card of the account-management page in the app against the demo service: the
// first country (configuration, system region, the configured list), the code flow and
// the number it sends, a send without a number, cancelling, what reaches the log and
// analytics files, and grabs of both brands. The CTest entry runs under LANG=de_DE.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/account/accountmanagepage.h"
#include "app/account/passwordfield.h"
#include "app/account/passwordsection.h"
#include "app/account/phoneinput.h"
#include "app/account/phonesection.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/countrypage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/contactchange.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
using namespace std::chrono_literals;

namespace phonesection_test {

constexpr char kPhoneTestPassword[] = "phone-card-pass-1";

// Gives empty bytes when the file cannot be opened, so a missing file looks the same as an empty
// one. A caller to whom the difference matters has to check that the file exists.
QByteArray phoneTestFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Closes a page tour if one is showing, then saves a picture of the widget in the account
// artefacts folder. Skipping the tour changes the running app, so later steps of the same test go
// on without it.
void savePhoneShot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    QDir().mkpath(dir);
    // The demo's page tour would lie over the page.
    if (TourOverlay *tour = currentTourOverlay()) {
        tour->skip();
        waitUntil([]() { return currentTourOverlay() == nullptr; });
        // processEvents does not reliably carry out deleteLater from here, so the deferred
        // deletions are sent explicitly. Otherwise the closed overlay could still be there for the
        // grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEvents();
    }
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace phonesection_test

using namespace phonesection_test;

// ---- the first country, without a page ----

struct RegionRow {
    const char *name;
    const char *given;
    const char *expected;
};

class PhoneRegionCodes : public ::testing::TestWithParam<RegionRow> {};

// Only withdrawn codes are replaced, and the input's case does not matter: "zr" gives CD just as
// "ZR" does, while DE comes back unchanged.
TEST_P(PhoneRegionCodes, WithdrawnCodesBecomeTheirSuccessors)
{
    EXPECT_EQ(canonicalRegionCode(QString::fromLatin1(GetParam().given)),
              QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PhoneRegionCodes,
    ::testing::Values(RegionRow{"Burma", "BU", "MM"}, RegionRow{"EastGermany", "DD", "DE"},
                      RegionRow{"MetropolitanFrance", "FX", "FR"},
                      RegionRow{"EastTimor", "TP", "TL"}, RegionRow{"SouthYemen", "YD", "YE"},
                      RegionRow{"Zaire", "ZR", "CD"}, RegionRow{"LowerCase", "zr", "CD"},
                      RegionRow{"CurrentCodeStays", "DE", "DE"}),
    [](const auto &info) { return std::string(info.param.name); });

struct InitialRow {
    const char *name;
    const char *countries; // "|"-separated
    // nullopt stands for a configuration that names no default country.
    std::optional<QString> configured;
    // Name of the locale whose territory serves as the region.
    const char *locale;
    const char *expected;
};

class PhoneInitialCountry : public ::testing::TestWithParam<InitialRow> {};

// The locale is passed in, so these rows do not depend on the machine's own region.
TEST_P(PhoneInitialCountry, ConfigurationThenRegionThenTheListsFirst)
{
    const InitialRow &r = GetParam();
    EXPECT_EQ(initialPhoneCountry(QString::fromLatin1(r.countries).split(QLatin1Char('|')),
                                  r.configured, QLocale(QString::fromLatin1(r.locale))),
              QString::fromLatin1(r.expected));
}

// A configured or regional country counts only if it is in the list. With JP|US, the configured
// "fr" and the region FR are both missing from it, so JP, the first entry, is taken. With US|DE,
// the configured "de" wins although the region US is listed too. The "C" locale has no territory
// and so leads to the first entry.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneInitialCountry,
    ::testing::Values(
        InitialRow{"RegionNotListed", "US|CA", std::nullopt, "de_DE", "US"},
        InitialRow{"RegionListed", "US|CA", std::nullopt, "en_CA", "CA"},
        InitialRow{"ConfiguredLowerCase", "JP|US", QStringLiteral("jp"), "en_US", "JP"},
        InitialRow{"ConfiguredNotListed", "JP|US", QStringLiteral("fr"), "fr_FR", "JP"},
        InitialRow{"ConfiguredWinsOverRegion", "US|DE", QStringLiteral("de"), "en_US", "DE"},
        InitialRow{"NoRegion", "CN", std::nullopt, "C", "CN"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the card in the app ----

class PhoneSectionTest : public AccountFixture {
protected:
    // Sends the logs and the analytics of this test into a temporary folder and shortens the
    // timers. An invalid folder ends the set-up with a fatal failure, after which GoogleTest does
    // not run the test body.
    void SetUp() override
    {
        AccountFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // The folder has to be set before the loggers are created, so that their file ends up
        // inside it.
        setAppSupportDir(m_folder.path());
        resetAppLoggersForTesting();
        // The development build's debug log: it keeps the most.
        createAppLoggers(true);
        auto recorder =
            std::make_shared<corvalen::platform::FileAnalyticsRecorder>(m_folder.path());
        // Registered before a test opens the app, so that the app finds this file-writing service
        // when it asks for one.
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
        // Shortened so the tests need not wait in real time. Both settings are global, and
        // TearDown puts the normal values back.
        setCodeCountdownTick(20ms);
        setSectionAnimationDuration(20ms);
    }
    // The loggers are closed while the temporary folder still exists, since m_folder is removed
    // only when the fixture is destroyed. The folder override is lifted after that.
    void TearDown() override
    {
        AccountFixture::TearDown();
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
        setCodeCountdownTick(kCodeCountdownTick);
        setSectionAnimationDuration(kSectionAnimationDuration);
    }

    // The codes handed out by this test's demo service, where a test can look up what the user
    // would have received.
    demo::DemoCodes &codes() { return demo::DemoCodes::of(m_demo); }

    // A phone-less account of the demo, signed in on this device.
    void signInAccount()
    {
        // No phone is given, so the card starts without a number to show.
        demo::DemoAccountSpec spec;
        spec.name = QStringLiteral("phoneless");
        spec.email = QStringLiteral("phoneless@corvalen.example");
        spec.password = QString::fromLatin1(kPhoneTestPassword);
        m_issued = demo::DemoCredentials::of(m_demo).addAccount(spec);
        // storeDemoUser is given plain character pointers, and these arrays keep the bytes alive
        // during the call.
        const QByteArray token = m_issued.token.toLatin1();
        const QByteArray uid = m_issued.uid.toLatin1();
        storeDemoUser(token.constData(), uid.constData());
    }

    // Signs in, opens the app, sets the configuration and then goes to the account page, so the
    // card is built with the given countries already in place. Returns null if the page does not
    // appear in time, which callers check with ASSERT_TRUE.
    PhoneEditSection *openCard(Json config, const QString &appKey = QStringLiteral("corvalen"))
    {
        signInAccount();
        openApp(appKey);
        RemoteConfig::shared().setRemoteConfig(Json{{"config", std::move(config)}},
                                               QStringLiteral("en"));
        m_client->markFetched(QStringLiteral("config"), {.language = QStringLiteral("en")});
        goToRoute(navigatorKey().currentContext(), QStringLiteral("accountManage"));
        EXPECT_TRUE(waitUntil([&]() {
            // Assigns and tests in one step, so m_page holds the page as soon as the wait succeeds
            // and is null if it never does.
            return (m_page = qobject_cast<AccountManagePage *>(ui->topPage())) != nullptr;
        }));
        processEvents();
        return m_page ? m_page->section<PhoneEditSection>() : nullptr;
    }

    // The button is a toggle and also cancels, so this may be called only while the card is not
    // being edited. The ASSERT ends just this helper, not the calling test.
    void startEditing(PhoneEditSection *card)
    {
        QTest::mouseClick(card->editToggle(), Qt::LeftButton);
        processEvents();
        ASSERT_TRUE(card->editing());
    }

    // Takes national digits without a dial code, which the input adds from the chosen country. The
    // keys are added to what the field already holds.
    void typeNumber(PhoneEditSection *card, const QString &digits)
    {
        card->phoneInput()->digitsEdit()->setFocus();
        QTest::keyClicks(card->phoneInput()->digitsEdit(), digits);
        processEvents();
    }

    void typePassword(PhoneEditSection *card, const QString &password)
    {
        QTest::keyClicks(card->passwordField()->lineEdit(), password);
        processEvents();
    }

    // Waits until the top page is a dialog with the given object name that is also the last one
    // this card opened, so a dialog from elsewhere is not taken for it. After a timeout the
    // failure is recorded and the result is whatever dialog was on top, or null.
    AlertDialogBox *waitForDialog(PhoneEditSection *card, const char *objectName)
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            dialog = qobject_cast<AlertDialogBox *>(ui->topPage());
            return dialog && dialog->objectName() == QLatin1String(objectName) &&
                   dialog == card->lastDialog();
        })) << objectName;
        return dialog;
    }

    // Closes the dialog by way of a widget inside it and waits until no alert is on top. The
    // pointer must not be used afterwards.
    void closeDialog(AlertDialogBox *dialog)
    {
        closeEnclosingDialog(dialog->primaryButton(), true);
        ASSERT_TRUE(waitUntil([&]() { return !qobject_cast<AlertDialogBox *>(ui->topPage()); }));
    }

    // The sheet is looked for on the app's root navigator, where it opens above the account page.
    // The result is null if it does not appear in time.
    CountryPickerSheet *openPicker(PhoneEditSection *card)
    {
        QTest::mouseClick(card->phoneInput()->dialCodeButton(), Qt::LeftButton);
        CountryPickerSheet *picker = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            auto *route = ui->root->rootNavigator()->currentRoute();
            return (picker = route ? qobject_cast<CountryPickerSheet *>(route->page()) : nullptr) !=
                   nullptr;
        }));
        return picker;
    }

    QTemporaryDir m_folder;
    // Filled by signInAccount. Its token is one of the secrets that must not turn up in the
    // written files.
    demo::DemoIssued m_issued;
    // Belongs to the app's navigation, so it is valid only while the app is open and the page is
    // shown.
    AccountManagePage *m_page = nullptr;
};

struct CountryRow {
    const char *name;
    Json config;
    const char *first;
    const char *offered; // "|"-separated
};

class PhoneSectionCountries : public PhoneSectionTest,
                              public ::testing::WithParamInterface<CountryRow> {};

// Checks the country before editing starts, then in the input, then the picker's rows. The
// starting country must not move to the top of the list.
TEST_P(PhoneSectionCountries, StartWithTheFirstCountryAndOfferTheListInItsOrder)
{
    // The expected countries rely on this region. Elsewhere the row "us|de" would not start with
    // DE, so the test stops here with a message instead of failing further down.
    ASSERT_EQ(QLocale::system().territory(), QLocale::Germany) << "the entry runs under LANG=de_DE";
    const CountryRow &r = GetParam();
    PhoneEditSection *card = openCard(r.config);
    ASSERT_TRUE(card);
    const QString first = QString::fromLatin1(r.first);
    EXPECT_EQ(card->selectedNumber(), (PhoneValue{std::nullopt, std::nullopt, first}));
    startEditing(card);
    EXPECT_EQ(card->phoneInput()->dialCodeButton()->text(), dialCodeForCountry(first));
    EXPECT_TRUE(card->phoneInput()->digitsEdit()->text().isEmpty());

    CountryPickerSheet *picker = openPicker(card);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->visibleCodes(), QString::fromLatin1(r.offered).split(QLatin1Char('|')));
    EXPECT_EQ(picker->searchField()->placeholderText(),
              translate(QStringLiteral("country_dial_code_search")));
}

// The region DE is not in "us|ca", so US comes first. In "us|de" it is listed and chosen, yet the
// offered order stays US, DE. Without a list the countries are just CN, and the region DE does not
// add itself.
INSTANTIATE_TEST_SUITE_P(
    Config, PhoneSectionCountries,
    ::testing::Values(
        CountryRow{"ListWithoutTheRegion", Json{{"phone_countries", "us|ca"}}, "US", "US|CA"},
        CountryRow{"DefaultIsoCode", Json{{"phone_countries", "JP|US"}, {"default_iso_code", "jp"}},
                   "JP", "JP|US"},
        CountryRow{"RegionInTheList", Json{{"phone_countries", "us|de"}}, "DE", "US|DE"},
        CountryRow{"NoList", Json::object(), "CN", "CN"}),
    [](const auto &info) { return std::string(info.param.name); });

// Goes through the whole change: number and password, the code request, the confirmation, and the
// state afterwards. It then closes the app and searches both files for the password, the code and
// the token.
TEST_F(PhoneSectionTest, ConfirmSendsTheDigitsWithoutThePlusAndLeavesNoSecretInTheFiles)
{
    UserModel *users = nullptr;
    PhoneEditSection *card = openCard(Json{{"phone_countries", "us|ca"}});
    ASSERT_TRUE(card);
    users = card->userModel();
    ASSERT_TRUE(users);
    EXPECT_EQ(card->valueLabel()->text(), translate(QStringLiteral("not_applicable")));
    startEditing(card);
    typeNumber(card, QStringLiteral("5551234567"));
    EXPECT_EQ(card->selectedNumber().number, QStringLiteral("+15551234567"));
    // The number "+15551234567" goes to the service without its plus, and the code is looked up
    // under the same form below.
    EXPECT_EQ(card->contactToSend(), QStringLiteral("15551234567"));
    // Typed with two spaces at the end, so that the request body can show that the password is
    // trimmed.
    typePassword(card, QString::fromLatin1(kPhoneTestPassword) + QStringLiteral("  "));
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    // Both conditions are needed: the code has been sent, and the card has finished its work and
    // takes input again.
    ASSERT_TRUE(waitUntil([&]() { return card->codeSent() && !card->busy(); }));
    EXPECT_GT(card->countdown(), 0);
    // isVisibleTo asks whether the button would show within the card, so the answer does not
    // depend on whether the card's own parents are visible.
    EXPECT_FALSE(card->sendCodeButton()->isVisibleTo(card));
    EXPECT_TRUE(card->confirmButton()->isVisibleTo(card));

    const QString code = codes().lastCode(QStringLiteral("15551234567"));
    ASSERT_FALSE(code.isEmpty()) << "the code went to the digits without the plus";
    const auto &sent = demo::DemoContactChanges::of(m_demo).requests();
    ASSERT_EQ(sent.size(), 1);
    // A comparison of raw bytes, so the order of the keys matters. The prefix leaves the remaining
    // fields of the body open.
    EXPECT_TRUE(sent.at(0).body.startsWith(
        R"({"type":"phone","contact":"15551234567","password":"phone-card-pass-1",)"))
        << "no confirmation, the password trimmed: " << sent.at(0).body.toStdString();
    QTest::keyClicks(card->codeField(), code);
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *done = waitForDialog(card, "edit_success_dialog");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->options().title, translateFirst({QStringLiteral("phone_update_success_title"),
                                                     QStringLiteral("update_success_title")}));
    EXPECT_FALSE(card->editing());
    EXPECT_EQ(users->user()->phone, QStringLiteral("15551234567"));
    EXPECT_EQ(card->valueLabel()->text(), QStringLiteral("15551234567"));
    // After the change the entered number and the dial code are cleared, and the country stays
    // chosen for the next edit.
    EXPECT_EQ(card->selectedNumber(),
              (PhoneValue{std::nullopt, std::nullopt, QStringLiteral("US")}));
    // The secure store is polled, as the user data may be written after the dialog has appeared.
    // value_or folds a task without a result into the same nullopt as a missing entry.
    ASSERT_TRUE(waitUntil([&]() {
        return runTask(readSecure(QStringLiteral("username"))).value_or(std::nullopt) ==
               QStringLiteral("phoneless");
    }));
    closeDialog(done);

    const QStringList secrets{QString::fromLatin1(kPhoneTestPassword), code, m_issued.token};
    // The app is taken down before the files are read, so that what it writes while closing is
    // searched too.
    ui.reset();
    processEvents();
    // The path is fetched before the loggers are reset, while they still have a file to name.
    const QString logFile = appLogFile();
    // Closing the loggers writes out what they still hold.
    resetAppLoggersForTesting();
    const QByteArray logged = phoneTestFileText(logFile);
    const QByteArray analytics =
        phoneTestFileText(m_folder.filePath(QStringLiteral("analytics.jsonl")));
    // phoneTestFileText gives empty bytes for a missing file, and the searches below would then
    // pass without having looked at anything.
    EXPECT_TRUE(QFile::exists(logFile)) << logFile.toStdString();
    for (const QString &secret : secrets) {
        EXPECT_FALSE(logged.contains(secret.toUtf8())) << "logs.txt: " << secret.toStdString();
        EXPECT_FALSE(analytics.contains(secret.toUtf8()))
            << "analytics.jsonl: " << secret.toStdString();
    }
}

TEST_F(PhoneSectionTest, CodeSendWithoutANumberFailsWithTheRequiredFieldsText)
{
    PhoneEditSection *card = openCard(Json{{"phone_countries", "us|ca"}});
    ASSERT_TRUE(card);
    startEditing(card);
    typePassword(card, QString::fromLatin1(kPhoneTestPassword));
    // Makes sure of the starting point: the country is set, but without digits there is no contact
    // to send.
    ASSERT_FALSE(card->contactToSend());
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    AlertDialogBox *failed = waitForDialog(card, "edit_failure_dialog");
    ASSERT_TRUE(failed);
    // translateFirst takes the first key that has a text, so the keys run from the phone card's
    // own wording to the general one.
    EXPECT_EQ(failed->options().message,
              translateFirst({QStringLiteral("phone_update_code_required_fields"),
                              QStringLiteral("update_code_required_fields"),
                              QStringLiteral("phone_update_required_fields"),
                              QStringLiteral("update_required_fields")}));
    EXPECT_EQ(failed->options().title,
              translateFirst({QStringLiteral("edit_phone_code_send_failed"),
                              QStringLiteral("edit_code_send_failed"),
                              QStringLiteral("phone_code_send_failed"),
                              QStringLiteral("code_send_failed")}));
    // The failure comes before anything is sent, so no waiting time begins and the user can try
    // again at once.
    EXPECT_EQ(card->countdown(), 0);
    EXPECT_FALSE(card->countdownRunning());
    EXPECT_FALSE(card->busy());
    EXPECT_FALSE(card->codeSent());
    EXPECT_TRUE(card->editing());
    EXPECT_EQ(card->passwordField()->text(), QString::fromLatin1(kPhoneTestPassword))
        << "fields are kept";
    EXPECT_TRUE(codes().requests().isEmpty()) << "nothing reached the service";
}

// Cancelling treats the entries differently: the country survives, while the number and the
// password are gone when editing starts again.
TEST_F(PhoneSectionTest, CancelKeepsTheChosenCountryAndDropsTheNumber)
{
    PhoneEditSection *card = openCard(Json{{"phone_countries", "us|ca"}});
    ASSERT_TRUE(card);
    startEditing(card);
    CountryPickerSheet *picker = openPicker(card);
    ASSERT_TRUE(picker);
    picker->choose(QStringLiteral("CA"));
    // The choice travels from the sheet through the input to the card, so the test waits for it to
    // arrive before typing digits that depend on it.
    ASSERT_TRUE(waitUntil([&]() { return card->selectedNumber().isoCode == QLatin1String("CA"); }));
    typeNumber(card, QStringLiteral("4165550000"));
    typePassword(card, QStringLiteral("typed"));
    EXPECT_EQ(card->selectedNumber().number, QStringLiteral("+14165550000"));

    // While the card is being edited, the same toggle cancels.
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(card->editing());
    EXPECT_EQ(card->selectedNumber(),
              (PhoneValue{std::nullopt, std::nullopt, QStringLiteral("CA")}));
    EXPECT_TRUE(card->passwordField()->text().isEmpty());

    startEditing(card);
    EXPECT_TRUE(card->phoneInput()->digitsEdit()->text().isEmpty());
    EXPECT_EQ(card->phoneInput()->value().isoCode, QStringLiteral("CA"));
    // US has +1 as well, so this text alone would not prove that Canada was kept. The check of the
    // ISO code before it does.
    EXPECT_EQ(card->phoneInput()->dialCodeButton()->text(), QStringLiteral("+1"));
}

class PhoneSectionShots : public PhoneSectionTest,
                          public ::testing::WithParamInterface<const char *> {};

// Takes one account through a sent code, a wrong code and the right one, with a grab at each
// stage. The order matters, because each stage starts from the state the one before has left.
TEST_P(PhoneSectionShots, CodeSentAndOutcomes)
{
    const QString brand = QString::fromLatin1(GetParam());
    PhoneEditSection *card = openCard(Json{{"phone_countries", "us|ca"}}, brand);
    ASSERT_TRUE(card);
    startEditing(card);
    typeNumber(card, QStringLiteral("5551234567"));
    typePassword(card, QString::fromLatin1(kPhoneTestPassword));
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return card->codeSent() && !card->busy(); }));
    // At the fixture's 20 ms the countdown would soon run out. The normal tick and a fresh start
    // keep it near its beginning while the grabs are made.
    setCodeCountdownTick(kCodeCountdownTick);
    card->startCodeCountdown();
    PasswordEditSection *password = m_page->section<PasswordEditSection>();
    ASSERT_TRUE(password);
    QTest::mouseClick(password->editToggle(), Qt::LeftButton);
    processEvents();
    savePhoneShot(&ui->window, QStringLiteral("accountmanage_phone_code_sent_") + brand);
    // The password section may lie below the visible part of the page, so it is scrolled into view
    // before the second grab.
    m_page->findChild<QScrollArea *>()->ensureWidgetVisible(password);
    processEvents();
    savePhoneShot(&ui->window, QStringLiteral("accountmanage_password_editing_") + brand);

    QTest::keyClicks(card->codeField(), QStringLiteral("000000"));
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *failed = waitForDialog(card, "edit_failure_dialog");
    ASSERT_TRUE(failed);
    // Waits for the dialog's first frame, so that the grab does not catch it before it has been
    // drawn.
    ASSERT_TRUE(waitUntil([&]() { return failed->firstFrameDone(); }));
    processEvents();
    savePhoneShot(&ui->window, QStringLiteral("accountmanage_phone_failed_") + brand);
    closeDialog(failed);

    // setText replaces the wrong code still in the field, where typing would have added to it. The
    // code sent earlier is used again, so one wrong attempt must not have spent it.
    card->codeField()->setText(codes().lastCode(QStringLiteral("15551234567")));
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *done = waitForDialog(card, "edit_success_dialog");
    ASSERT_TRUE(done);
    ASSERT_TRUE(waitUntil([&]() { return done->firstFrameDone(); }));
    processEvents();
    savePhoneShot(&ui->window, QStringLiteral("accountmanage_phone_success_") + brand);
}

// The parameter itself serves as the test's name, so a brand added here must consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Brands, PhoneSectionShots, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

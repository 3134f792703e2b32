/*
 * Starts the app root in a test window and checks what a start sets up: how often widgets are
 * styled, which models exist and how long they live, the window title, the brand colour, the
 * logged screen names and the splash progress. Tests that need a running app build an
 * AppRootFixture, which gives them the root, its window and its router; the first test calls
 * attachAppRoot itself, so that its event filter is in place before the first widget is made. The
 * service locator, the translation store and the messenger are shared by the whole process, so
 * tests that put something of their own there take it out again.
 */
#include <QHash>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "app/shell/registry.h"
#include "app/shell/shellframe.h"
#include "app/shell/splashpage.h"
#include "app/shell/startuphooks.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "platform/plugins/windowmanagerplugin.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/host/testregistry.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/progressindicator.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace {

// The comparison is exact and includes alpha, so an opaque colour has to be given as 0xFFRRGGBB,
// and blended pixels at an edge are not counted.
int pixelsOf(const QImage &img, QRgb color)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) == color ? 1 : 0;
    return n;
}

// How often each widget is told that its style changed.
class RestyleCounter final : public QObject {
public:
    // The key is only an address, which can be used again once its widget is destroyed. The
    // QPointer beside the count tells whether the widget counted is still the one living there.
    QHash<QObject *, QPair<QPointer<QObject>, int>> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange && watched->isWidgetType()) {
            auto &entry = counts[watched];
            // A new entry holds a null pointer, and the QPointer of a destroyed widget has become
            // null as well, so both start from zero here. Without this a widget at a reused
            // address would inherit the old count and look as if it had been styled twice.
            if (entry.first != watched)
                entry = {watched, 0};
            ++entry.second;
        }
        // Returning false lets the event go on to its widget; true would swallow it and change the
        // start being measured.
        return false;
    }
};

TEST(AppRootAttach, StylesEachWidgetOfTheFirstScreenOnce)
{
    // As the fixture prepares a start, without its root: this one is attached as at start-up.
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
    TranslationStore::shared().resetForTesting();
    resetStartupDoneForTesting();
    resetToursForTesting();
    QWidget content;
    content.resize(kWindowWidth, kWindowHeight);
    RestyleCounter counter;
    // A filter on the application sees the events of widgets that do not exist yet, so those made
    // during the attach are counted from their first style change.
    qApp->installEventFilter(&counter);
    attachAppRoot(&content);
    // Removed as soon as the call returns, so style changes caused by later events do not count.
    qApp->removeEventFilter(&counter);

    auto *root = content.findChild<AppRoot *>();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(SplashPage::current(), nullptr);
    ASSERT_TRUE(root->isAncestorOf(SplashPage::current()));
    int styled = 0;
    QStringList again;
    // A range-for over a QHash yields its values, so object and count are the two halves of the
    // stored pair and not key and value.
    for (const auto &[object, count] : std::as_const(counter.counts)) {
        // Widgets destroyed during the attach come out as null here and are skipped, as are those
        // outside the root, such as the content widget.
        auto *widget = qobject_cast<QWidget *>(object.data());
        if (!widget || !root->isAncestorOf(widget))
            continue;
        ++styled;
        if (count > 1)
            again << QStringLiteral("%1 (%2x)")
                         .arg(QString::fromLatin1(widget->metaObject()->className()))
                         .arg(count);
    }
    // Guards the next check: had the filter seen no widgets, the list of repeats would be empty
    // too and would prove nothing.
    EXPECT_GT(styled, 10);
    EXPECT_TRUE(again.isEmpty()) << again.size() << " widgets styled again: "
                                 << again.join(QStringLiteral(", ")).toStdString();
}

TEST(AppRootModels, AreProvidedInOrderAndCreatedOnceAtFirstLookup)
{
    AppRootFixture f;
    auto *scope = f.root->models();
    const auto order = scope->order();
    // Asserted rather than expected, because the indexing below would read past the end of a
    // shorter list.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], std::type_index(typeid(LocaleModel)));
    EXPECT_EQ(order[1], std::type_index(typeid(UserModel)));
    EXPECT_EQ(order[2], std::type_index(typeid(NodeModel)));
    EXPECT_EQ(order[3], std::type_index(typeid(StoreModel)));
    EXPECT_EQ(order[4], std::type_index(typeid(AccessModel)));
    EXPECT_FALSE(scope->isCreated<StoreModel>());
    // This lookup from the page is what makes the store: the scope reports it as not created just
    // before and as created just after.
    auto *store = corvalen::toolkit::readModel<StoreModel>(f.topPage());
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(scope->isCreated<StoreModel>());
    EXPECT_TRUE(store->regularPlans().isEmpty());
    auto *user = scope->lookup<UserModel>();
    auto *locale = scope->lookup<LocaleModel>();
    // Taken after the three lookups, which may themselves create a model, so any later rise means
    // that one was made a second time.
    const int created = scope->createdCount();

    TranslationStore::shared().setLanguage(kLanguageChinese);
    processEvents();
    EXPECT_EQ(scope->lookup<StoreModel>(), store);
    EXPECT_EQ(scope->lookup<UserModel>(), user);
    EXPECT_EQ(scope->lookup<LocaleModel>(), locale);
    EXPECT_EQ(scope->createdCount(), created);
}

// The locator's entry and the root's scope give one instance per model and agree on
// whether it was made.
template <typename T> void expectOneLazyInstance(AppRootFixture &f)
{
    auto &locator = corvalen::toolkit::ServiceLocator::instance();
    // A failed ASSERT returns from this helper only, so the caller still goes on to the remaining
    // models.
    ASSERT_TRUE(locator.isRegistered<T>());
    // Compared before get, which makes the model if need be; afterwards both sides would be true
    // and a disagreement could no longer show.
    EXPECT_EQ(locator.isCreated<T>(), f.root->models()->isCreated<T>());
    const std::shared_ptr<T> entry = locator.get<T>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(f.root->models()->lookup<T>(), entry.get());
    EXPECT_EQ(locator.get<T>(), entry) << "a second lookup made another one";
}

TEST(AppRootModels, AreTheLocatorsLazyEntriesTheScopeProvides)
{
    AppRootFixture f;
    // Home has no use for the store: nothing made it yet.
    EXPECT_FALSE(corvalen::toolkit::ServiceLocator::instance().isCreated<StoreModel>());
    expectOneLazyInstance<LocaleModel>(f);
    expectOneLazyInstance<UserModel>(f);
    expectOneLazyInstance<NodeModel>(f);
    expectOneLazyInstance<StoreModel>(f);
    expectOneLazyInstance<AccessModel>(f);
}

TEST(AppRootModels, GoWithTheRootThatMadeThemAndANewerRootTakesTheEntriesOver)
{
    auto &locator = corvalen::toolkit::ServiceLocator::instance();
    // QPointers do not keep the models alive and turn null when these are destroyed. A shared_ptr
    // from the locator held here would prolong the lifetime being tested.
    QPointer<UserModel> first;
    QPointer<NodeModel> second;
    {
        // On the heap so that it can be destroyed while the newer root lives; two locals would go
        // in the opposite order.
        auto older = std::make_unique<AppRootFixture>();
        first = older->root->models()->lookup<UserModel>();
        ASSERT_TRUE(first);
        {
            // A brand switch builds the new root before the old one goes.
            AppRootFixture newer;
            EXPECT_NE(locator.get<UserModel>().get(), first.data());
            EXPECT_EQ(locator.get<UserModel>().get(), newer.root->models()->lookup<UserModel>());
            // The old root keeps its own for its pages until it goes.
            EXPECT_EQ(older->root->models()->lookup<UserModel>(), first.data());
            older.reset();
            EXPECT_FALSE(first) << "the old root's model outlived it";
            ASSERT_TRUE(locator.isRegistered<UserModel>())
                << "the old root dropped the newer one's entry";
            // The shared_ptr returned here is gone at the end of the statement, so only the root
            // and the locator decide how long the model lives.
            second = locator.get<NodeModel>().get();
            EXPECT_EQ(newer.root->models()->lookup<NodeModel>(), second.data());
        }
        EXPECT_FALSE(second) << "the root's model outlived it";
        EXPECT_FALSE(locator.isRegistered<LocaleModel>());
        EXPECT_FALSE(locator.isRegistered<UserModel>());
        EXPECT_FALSE(locator.isRegistered<NodeModel>());
        EXPECT_FALSE(locator.isRegistered<StoreModel>());
        EXPECT_FALSE(locator.isRegistered<AccessModel>());
    }
}

TEST(AppRootTitle, FollowsTheLanguageThroughTheWindowManagerWithoutARestart)
{
    AppRootFixture f;
    corvalen::testing::TestRegistry registry;
    corvalen::platform::PluginHost host;
    // The host keeps a pointer to the fixture's window, which is why the fixture is declared first
    // and destroyed last.
    host.window = &f.window;
    corvalen::platform::WindowManagerPlugin::registerWith(registry, host);
    setAppMessenger(&registry.messenger());
    // Emptied so that a title set earlier cannot satisfy the first wait: the notification alone,
    // without a change of language, has to bring the name back.
    f.window.setWindowTitle(QString());

    TranslationStore::shared().notifyListeners();
    EXPECT_TRUE(waitUntil([&f]() { return f.window.windowTitle() == QStringLiteral("Corvalen"); }));
    TranslationStore::shared().setLanguage(kLanguageChinese);
    EXPECT_TRUE(
        waitUntil([&f]() { return f.window.windowTitle() == QString::fromUtf8("科瓦伦"); }));
    TranslationStore::shared().setLanguage(kLanguageEnglish);
    EXPECT_TRUE(waitUntil([&f]() { return f.window.windowTitle() == QStringLiteral("Corvalen"); }));
    // The messenger belongs to the local registry, so the app's pointer has to be cleared before
    // the registry goes. The waits above use EXPECT, which does not return, so this line is
    // reached even when one fails.
    setAppMessenger(nullptr);
}

struct BrandCase {
    const char *name;
    QString appKey;
    QRgb accent;
};

class BrandAccent : public ::testing::TestWithParam<BrandCase> {};

TEST_P(BrandAccent, IsWhatTheScreenShows)
{
    AppRootFixture f(GetParam().appKey);
    EXPECT_EQ(f.root->theme().accent.rgba(), GetParam().accent);
    f.router().go(QStringLiteral("/no/such/place"));
    processEvents();
    const QImage shot = f.window.grab().toImage();
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("brand_") + GetParam().appKey);
    EXPECT_GT(pixelsOf(shot, GetParam().accent), 500)
        << "the home button is filled with the accent";
    // The accent of the other brand: for 0xFFF8B500 this is 0xFF0EBA6C, and the reverse. A single
    // pixel left in the wrong theme's colour fails the test.
    const QRgb other = GetParam().accent == 0xFFF8B500 ? 0xFF0EBA6C : 0xFFF8B500;
    EXPECT_EQ(pixelsOf(shot, other), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Brands, BrandAccent,
    ::testing::Values(BrandCase{"secondBrand", QStringLiteral("ruvo"), 0xFFF8B500},
                      BrandCase{"product", QStringLiteral("corvalen"), 0xFF0EBA6C}),
    [](const auto &info) { return std::string(info.param.name); });

struct AnalyticsFixture : ::testing::Test {
    std::shared_ptr<corvalen::platform::FakeAnalyticsRecorder> recorder =
        std::make_shared<corvalen::platform::FakeAnalyticsRecorder>();
    void SetUp() override
    {
        // The service has to be registered before the test body builds its app root, so that the
        // first screen view already reaches the recorder.
        corvalen::toolkit::ServiceLocator::instance().reset();
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
    }
    // The app root is a local of the test body and is gone by now, so it is torn down while the
    // locator still has its entries.
    void TearDown() override { corvalen::toolkit::ServiceLocator::instance().reset(); }
    QStringList screens() const
    {
        QStringList out;
        for (const auto &e : recorder->events)
            if (e.name == QLatin1String("screen_view"))
                out << e.parameters.value(QStringLiteral("screen_name")).toString();
        return out;
    }
};

using ShellFrameViews = AnalyticsFixture;

TEST_F(ShellFrameViews, LogTheFullLocationAfterTheFirstFrameAndOnEachChange)
{
    AppRootFixture f;
    // The first view is logged after the first frame and has to be waited for; the later ones are
    // read right after the router calls.
    ASSERT_TRUE(waitUntil([&] { return !screens().isEmpty(); }));
    EXPECT_EQ(screens(), QStringList{QStringLiteral("home")});
    // Values handed over as a map do not show in the logged name: this push gives "store", while
    // the same type written into the path below gives "store?type=vip".
    f.router().push(QStringLiteral("/store"),
                    QVariantMap{{QStringLiteral("type"), QStringLiteral("vip")}});
    f.router().pop();
    f.router().go(QStringLiteral("/store?type=vip"));
    EXPECT_EQ(screens(), (QStringList{QStringLiteral("home"), QStringLiteral("store"),
                                      QStringLiteral("home"), QStringLiteral("store?type=vip")}));
}

TEST(ScreenNames, DropTheLeadingSlash)
{
    EXPECT_EQ(screenNameForLocation(QStringLiteral("/")), QStringLiteral("home"));
    EXPECT_EQ(screenNameForLocation(QStringLiteral("/store?type=vip")),
              QStringLiteral("store?type=vip"));
    EXPECT_EQ(screenNameForLocation(QString()), QStringLiteral("home"));
}

struct StepCase {
    int steps;
    const char *text;
};

class SplashProgress : public ::testing::TestWithParam<StepCase> {};

TEST_P(SplashProgress, CountsSixSteps)
{
    EXPECT_EQ(SplashPage::percentTextFor(GetParam().steps), QString::fromLatin1(GetParam().text));
}

// Four of six steps are 66.7 percent, shown rounded as 67%. Nine steps are more than there are,
// and the text stays at 100%.
INSTANTIATE_TEST_SUITE_P(Steps, SplashProgress,
                         ::testing::Values(StepCase{0, "0%"}, StepCase{3, "50%"},
                                           StepCase{4, "67%"}, StepCase{6, "100%"},
                                           StepCase{9, "100%"}));

TEST(SplashScreen, ShowsFiftyPercentAfterThreeSteps)
{
    // With false the fixture leaves the splash page up at 0%, so the test can count the steps
    // itself.
    AppRootFixture f(QStringLiteral("corvalen"), false);
    SplashPage *splash = SplashPage::current();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->progressBar()->text(), QStringLiteral("0%"));
    for (int i = 0; i < 3; ++i)
        splash->stepDone();
    EXPECT_EQ(splash->progressBar()->text(), QStringLiteral("50%"));
    EXPECT_DOUBLE_EQ(splash->progressBar()->value(), 0.5);
    splash->setStatus(QStringLiteral("Loading"));
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("splash_50"));
}

} // namespace

// The expiry notice on the navigator's snack-bar strip, and the plan icons.
#include <QDir>
#include <QHBoxLayout>
#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/plans/planicons.h"
#include "app/plans/planstatus.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/homefixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace toolkit = corvalen::toolkit;

namespace {

// The notice's red (0xEF5350) keeps its hue, shaded where its white text would not read.
void expectReadableNoticeRed(const QColor &background)
{
    // The shade may change the lightness but not the colour itself, so only the hue is compared,
    // with 3 degrees allowed for rounding.
    EXPECT_NEAR(background.hslHue(), QColor::fromRgba(0xFFEF5350).hslHue(), 3)
        << background.name().toStdString();
    // 4.5 to 1 is the contrast WCAG asks for normal text at level AA.
    EXPECT_GE(toolkit::contrastRatio(Qt::white, background), 4.5)
        << background.name().toStdString();
}

struct NoticeCase {
    const char *name;
    bool signedIn;
    const char *planType;
    // Fractions of a day are allowed, and a negative number puts the end in the past.
    double daysLeft;
    const char *expected; // nullptr: no notice
};

class ExpiryNotice : public ApiEnv, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(ExpiryNotice, ShowsForAPaidPlanEndingWithinAWeek)
{
    const auto &c = GetParam();
    UserModel users;
    // The model finishes its own start-up before the test sets a user, so the two do not overlap.
    runTask(users.whenReady());
    // A plan whose time is out is still signed in: the service says "not time".
    const Json data = !c.signedIn      ? Json{{"status", "fail"}}
                      : c.daysLeft < 0 ? Json{{"status", "fail"}, {"reason", "not time"}}
                                       : Json{{"status", "ok"}};
    UserRecord user =
        userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tk"), data);
    user.type = QString::fromLatin1(c.planType);
    // Days become seconds: 1.2 gives 103680, and -2 gives a time two days ago. The 8.01 of one
    // case leaves 864 seconds beyond eight days, so a slow run does not slip under the limit.
    user.endTime = QDateTime::currentDateTime().addSecs(qint64(c.daysLeft * 86400));
    users.setUser(user);

    toolkit::Navigator navigator;
    navigator.resize(420, 720);
    navigator.show();
    // The page is a child of the navigator and declared after it, so it is destroyed first and the
    // navigator does not delete an object on the stack.
    QWidget page(&navigator);
    showExpiryNotice(&page, users);
    auto *strip = navigator.snackBars();
    // When no notice is due, there is no colour or timer to check, so the test ends here.
    if (!c.expected) {
        EXPECT_TRUE(strip->currentText().isEmpty()) << strip->currentText().toStdString();
        return;
    }
    EXPECT_EQ(strip->currentText(), QString::fromUtf8(c.expected));
    expectReadableNoticeRed(strip->currentBackground());
    auto *timer = strip->findChild<QTimer *>();
    ASSERT_TRUE(timer);
    // In milliseconds: the notice stays for ten seconds.
    EXPECT_EQ(timer->interval(), 10000);
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    // The picture is kept for a person to look at; nothing compares it.
    navigator.grab().save(dir + QStringLiteral("/expiry_notice_") + QString::fromLatin1(c.name) +
                          QStringLiteral(".png"));
}

class ExpiryNoticeScreens : public ::testing::TestWithParam<const char *> {};

TEST_P(ExpiryNoticeScreens, LieOverTheHomePage)
{
    const QString appKey = QString::fromLatin1(GetParam());
    // Starts the real home page for one brand, so the notice is tested within the full window,
    // where the test above uses a bare navigator.
    HomeEnv env(appKey);
    ASSERT_NE(env.home(), nullptr);
    auto *users = env.ui->root->models()->lookup<UserModel>();
    ASSERT_NE(users, nullptr);
    runTask(users->whenReady());
    UserRecord user = userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tk"),
                                 Json{{"status", "ok"}});
    user.type = QStringLiteral("vip");
    // The extra 600 seconds keep three whole days left while the test runs. With exactly three
    // days, the count would already have dropped to 2 when the notice is made.
    user.endTime = QDateTime::currentDateTime().addSecs(3 * 86400 + 600);
    users->setUser(user);
    processEvents();
    showExpiryNotice(env.home(), *users);
    processEvents();
    // On the home page's own navigator, where a dialog or sheet over the page covers it.
    auto *strip = toolkit::Navigator::of(env.home())->snackBars();
    EXPECT_TRUE(strip->isNotice());
    EXPECT_TRUE(strip->isVisible());
    TranslateOptions options;
    options.params = {{QStringLiteral("days"), 3}};
    EXPECT_EQ(strip->currentText(), translate(QStringLiteral("expiry_notice"), options));
    // A missing translation could make both sides of the check above the bare key, so that case is
    // ruled out here.
    EXPECT_NE(strip->currentText(), QStringLiteral("expiry_notice"));
    expectReadableNoticeRed(strip->currentBackground());
    const QRect window = env.ui->window.rect();
    // The strip's corner is mapped to window coordinates first, since its own geometry is relative
    // to its parent. No part of it may lie outside the window.
    EXPECT_TRUE(window.contains(QRect(strip->mapTo(&env.ui->window, QPoint(0, 0)), strip->size())));
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    env.ui->window.grab().save(dir + QStringLiteral("/expiry_notice_home_") + appKey +
                               QStringLiteral(".png"));
}

INSTANTIATE_TEST_SUITE_P(Brands, ExpiryNoticeScreens, ::testing::Values("corvalen", "ruvo"));

// Whole days are shown: 7 days and 23 hours read as 7, and a plan that ended reads as 0, not as a
// negative number. From eight days on there is no notice, and neither a free plan nor a signed-out
// user gets one.
INSTANTIATE_TEST_SUITE_P(
    Plans, ExpiryNotice,
    ::testing::Values(NoticeCase{"SevenDaysTwentyThreeHours", true, "vip", 7 + 23.0 / 24,
                                 "Days left on your plan: 7. Renew it to stay connected."},
                      NoticeCase{"OneDay", true, "regular", 1.2,
                                 "Days left on your plan: 1. Renew it to stay connected."},
                      NoticeCase{"Expired", true, "vip", -2,
                                 "Days left on your plan: 0. Renew it to stay connected."},
                      NoticeCase{"EightDays", true, "vip", 8.01, nullptr},
                      NoticeCase{"FreePlan", true, "free", 3, nullptr},
                      NoticeCase{"NotSignedIn", false, "vip", 2, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlanIcons, DrawTheirGlyphsInTheirColours)
{
    toolkit::AppTheme theme;
    theme.textColor = QColor::fromRgba(0xFF202124);
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    // Without a size the icon uses its own default, while the 48 given to the last one must
    // override it.
    auto *vip = vipPlanIcon(theme, std::nullopt, &row);
    auto *regular = regularPlanIcon(theme, std::nullopt, &row);
    auto *free = freePlanIcon(theme, std::nullopt, &row);
    auto *big = vipPlanIcon(theme, 48, &row);
    // A braced list needs one common element type, hence the casts to QWidget.
    for (QWidget *w : {static_cast<QWidget *>(vip), static_cast<QWidget *>(regular),
                       static_cast<QWidget *>(free), static_cast<QWidget *>(big)})
        layout->addWidget(w);

    EXPECT_EQ(vip->codePoint(), char32_t(0xF006E));
    EXPECT_EQ(regular->codePoint(), char32_t(0xF27D));
    EXPECT_EQ(free->codePoint(), char32_t(0xF0063));
    // The VIP icon has a colour of its own; the other two follow the theme's text colour.
    EXPECT_EQ(vip->color(), QColor::fromRgba(0xFFF6814C));
    EXPECT_EQ(regular->color(), theme.textColor);
    EXPECT_EQ(free->color(), theme.textColor);
    EXPECT_EQ(vip->sizeHint(), QSize(20, 20));
    EXPECT_EQ(regular->sizeHint(), QSize(20, 20));
    // The free plan's glyph has a larger default, 28 against 20 for the other two.
    EXPECT_EQ(free->sizeHint(), QSize(28, 28));
    EXPECT_EQ(big->sizeHint(), QSize(48, 48));
    // The icon font must really contain these code points, or the widgets would report the right
    // values and still draw no proper glyph.
    for (char32_t cp : {char32_t(0xF006E), char32_t(0xF27D), char32_t(0xF0063)})
        EXPECT_TRUE(toolkit::materialIconAvailable(cp)) << toolkit::findMaterialIcon(cp)->name;

    row.resize(160, 60);
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    row.grab().save(dir + QStringLiteral("/plan_icons.png"));
}

} // namespace

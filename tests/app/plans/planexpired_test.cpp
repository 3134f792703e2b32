// The plan-expired dialog's texts for a signed-in user and for a guest.
#include <QDir>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/plans/planexpired.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/service/api_env.h"
#include "tests/support/buildpaths.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace planexpired_test {

struct ExpiredCase {
    const char *name;
    bool signedIn;
    const char *prefix; // the key family the texts come from
};

} // namespace planexpired_test

using namespace planexpired_test;

class PlanExpiredDialog : public ApiEnv, public ::testing::WithParamInterface<ExpiredCase> {};

TEST_P(PlanExpiredDialog, TakesTheGuestTextsWhileNobodyIsSignedIn)
{
    const auto &c = GetParam();
    // The dialog is built without a parent, so the test owns it.
    std::unique_ptr<AlertDialogBox> box(buildPlanExpiredDialog(c.signedIn));
    const QString prefix = QString::fromLatin1(c.prefix);
    // The guest row has the prefix "guest_" and so expects the text of "guest_plan_expired_title";
    // the signed-in row has an empty prefix and expects "plan_expired_title".
    EXPECT_EQ(box->options().title, translate(prefix + QStringLiteral("plan_expired_title")));
    EXPECT_EQ(box->paragraphTexts(),
              QStringList{translate(prefix + QStringLiteral("plan_expired_msg"))});
    EXPECT_EQ(box->options().buttonText,
              std::optional<QString>(translate(prefix + QStringLiteral("plan_expired_button"))));
    // The checks above tell the two key families apart only if their texts differ, so a guest
    // title equal to the signed-in one must fail here.
    EXPECT_NE(translate(QStringLiteral("guest_plan_expired_title")),
              translate(QStringLiteral("plan_expired_title")));
    auto *icon = box->findChild<corvalen::toolkit::IconView *>(QStringLiteral("plan_expired_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->codePoint(), 0xE33Cu);
    // Yellow 700, shaded until it stands out from the dialog's white.
    EXPECT_NEAR(icon->color().hslHueF(), QColor::fromRgba(0xFFFBC02D).hslHueF(), 0.02);
    // 3:1 is the WCAG contrast floor for graphics, lower than the 4.5:1 for normal text. The hue
    // check before it leaves room for a darker shade of the same yellow.
    EXPECT_GE(corvalen::toolkit::contrastRatio(icon->color(), Qt::white), 3.0);
    EXPECT_NE(box->findChild<QWidget *>(QStringLiteral("share_and_earn_button")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Users, PlanExpiredDialog,
                         ::testing::Values(ExpiredCase{"SignedIn", true, ""},
                                           ExpiredCase{"Guest", false, "guest_"}),
                         [](const auto &info) { return std::string(info.param.name); });

// One row pairs a language with a sign-in state and the two words that the message must contain in
// that language.
struct BothCausesRow {
    const char *name;
    const char *language;
    bool signedIn;
    const char *time; // the word for the plan's time in that language
    const char *data; // and for its data
};

class PlanExpiredWording : public ApiEnv, public ::testing::WithParamInterface<BothCausesRow> {};

// One dialog serves a plan whose time ended and one whose data is used up: its words are
// true for both, and claim neither alone.
TEST_P(PlanExpiredWording, IsTrueForTimeAndDataAlike)
{
    const auto &row = GetParam();
    // The language is set before the dialog is built, as the message is then searched for that
    // language's words.
    TranslationStore::shared().setLanguage(QString::fromLatin1(row.language));
    std::unique_ptr<AlertDialogBox> box(buildPlanExpiredDialog(row.signedIn));
    // Exactly one paragraph is required before first() is called, which needs a list that is not
    // empty; the checks then cover the whole message.
    ASSERT_EQ(box->paragraphTexts().size(), 1);
    const QString message = box->paragraphTexts().first();
    EXPECT_TRUE(message.contains(QString::fromUtf8(row.time))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(row.data))) << message.toStdString();
    // These two phrases are English. In the Chinese rows it is the two word checks above that
    // carry the test.
    EXPECT_FALSE(message.contains(QStringLiteral("has ended"))) << message.toStdString();
    EXPECT_FALSE(box->options().title.contains(QStringLiteral("expired"), Qt::CaseInsensitive));
    box->resize(360, 420);
    const QString dir = artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    // The grab is kept for people to look at and is compared with nothing. The row's name keeps
    // the files apart, as in plan_used_up_GuestEnglish.png.
    box->grab().save(dir + QStringLiteral("/plan_used_up_%1.png").arg(QLatin1String(row.name)));
    // The translation store is shared by the whole process, so English is put back for the tests
    // that follow.
    TranslationStore::shared().setLanguage(QStringLiteral("en"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlanExpiredWording,
    ::testing::Values(BothCausesRow{"SignedInEnglish", "en", true, "time", "data"},
                      BothCausesRow{"GuestEnglish", "en", false, "time", "data"},
                      BothCausesRow{"SignedInChinese", "zh_hans", true, "时长", "流量"},
                      BothCausesRow{"GuestChinese", "zh_hans", false, "时长", "流量"}),
    [](const auto &info) { return std::string(info.param.name); });

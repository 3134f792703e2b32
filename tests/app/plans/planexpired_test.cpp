// The plan-expired dialog's texts for a signed-in user and for a guest.
#include "app/account/usermodel.h"
#include "app/plans/planexpired.h"
#include "app/shell/alertdialogbox.h"
#include "tests/app/service/api_env.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/materialicons.h"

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
    std::unique_ptr<AlertDialogBox> box(buildPlanExpiredDialog(c.signedIn));
    const QString prefix = QString::fromLatin1(c.prefix);
    EXPECT_EQ(box->options().title, translate(prefix + QStringLiteral("plan_expired_title")));
    EXPECT_EQ(box->paragraphTexts(), QStringList{translate(prefix + QStringLiteral("plan_expired_msg"))});
    EXPECT_EQ(box->options().buttonText, std::optional<QString>(translate(prefix + QStringLiteral("plan_expired_button"))));
    EXPECT_NE(translate(QStringLiteral("guest_plan_expired_title")), translate(QStringLiteral("plan_expired_title")));
    auto *icon = box->findChild<corvalen::toolkit::IconView *>(QStringLiteral("plan_expired_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->codePoint(), 0xE33Cu);
    EXPECT_EQ(icon->color(), QColor::fromRgba(0xFFFBC02D));
    EXPECT_NE(box->findChild<QWidget *>(QStringLiteral("share_and_earn_button")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Users, PlanExpiredDialog,
                         ::testing::Values(ExpiredCase{"SignedIn", true, ""}, ExpiredCase{"Guest", false, "guest_"}),
                         [](const auto &info) { return std::string(info.param.name); });

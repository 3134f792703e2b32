// The plan-expired dialog's texts for a signed-in user and for a guest.
#include "app/account/usermodel.h"
#include "app/plans/planexpired.h"
#include "app/shell/alertdialogbox.h"
#include "tests/app/service/api_env.h"
#include "tests/support/userrecords.h"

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
    UserModel users;
    runTask(users.whenReady());
    users.setUser(userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tk"),
                             c.signedIn ? Json{{"status", "ok"}} : Json{{"status", "fail"}}));
    std::unique_ptr<AlertDialogBox> box(buildPlanExpiredDialog(&users));
    const QString prefix = QString::fromLatin1(c.prefix);
    EXPECT_EQ(box->options().title, translate(prefix + QStringLiteral("plan_expired_title")));
    EXPECT_EQ(box->paragraphTexts(), QStringList{translate(prefix + QStringLiteral("plan_expired_msg"))});
    EXPECT_EQ(box->options().buttonText, std::optional<QString>(translate(prefix + QStringLiteral("plan_expired_button"))));
    EXPECT_NE(translate(QStringLiteral("guest_plan_expired_title")), translate(QStringLiteral("plan_expired_title")));
}

INSTANTIATE_TEST_SUITE_P(Users, PlanExpiredDialog,
                         ::testing::Values(ExpiredCase{"SignedIn", true, ""}, ExpiredCase{"Guest", false, "guest_"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The app root's composition hands the account, the plans and the content each other: the
// access model through the service locator, the user model's signals to the shell's slots.
#include <QDateTime>

#include "app/account/state/usermodel.h"
#include "app/content/state/regionadsseams.h"
#include "app/foundation/planaccess.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::toolkit::ServiceLocator;
using Json = nlohmann::ordered_json;

TEST(UserModelInTheTree, FindsTheRootsAccessModelThroughTheLocator)
{
    {
        // The inner block ends the fixture's life, and the root's with it, before the last
        // expectation; without it the source would still be registered there.
        AppRootFixture f;
        auto *scope = f.root->models();
        auto *users = scope->lookup<UserModel>();
        ASSERT_TRUE(users);
        auto *accesses = scope->lookup<AccessModel>();
        ASSERT_TRUE(accesses);
        const auto source = ServiceLocator::instance().maybeGet<PlanAccessSource>();
        // The cast makes both sides pointers to the same base, since the locator knows the model
        // only as a PlanAccessSource.
        EXPECT_EQ(source.get(), static_cast<PlanAccessSource *>(accesses));
        EXPECT_EQ(accesses->userModel(), users);
    }
    EXPECT_FALSE(ServiceLocator::instance().isRegistered<PlanAccessSource>())
        << "the source goes with the root";
}

TEST(UserModelInTheTree, ASignOutEmptiesTheRootsPlans)
{
    AppRootFixture f;
    auto *scope = f.root->models();
    auto *users = scope->lookup<UserModel>();
    auto *store = scope->lookup<StoreModel>();
    ASSERT_TRUE(users && store);
    // One plan has to be in the store first, or the empty list at the end would prove nothing.
    store->setPlans({planFromJson(Json{{"id", 1}})}, {}, {});
    ASSERT_FALSE(store->regularPlans().isEmpty());
    // Emitting the signal directly tests the connection alone, with no sign-out request involved.
    Q_EMIT users->signedOut();
    EXPECT_TRUE(store->regularPlans().isEmpty());
}

TEST(UserModelInTheTree, ANewUserTypePrecachesTheRegionAds)
{
    AppRootFixture f;
    auto *users = f.root->models()->lookup<UserModel>();
    ASSERT_TRUE(users);
    // Only the difference counts, so calls made while the root was built don't matter.
    const int before = precacheRegionAdsCallCount();
    UserRecord user = userRecord(QStringLiteral("42"), QStringLiteral("ann"), QStringLiteral("tk"),
                                 Json{{"status", "ok"}});
    user.type = QStringLiteral("vip");
    // The end is set relative to the clock, so the user type stays current whenever the test runs.
    user.endTime = QDateTime::currentDateTime().addDays(3);
    users->setUser(user);
    EXPECT_EQ(precacheRegionAdsCallCount(), before + 1);
}

TEST(UserModelInTheTree, AnAccessModelOfItsOwnFindsNoUser)
{
    // No fixture is built here, so the getter has to answer null without a root.
    AccessModel accesses;
    EXPECT_EQ(accesses.userModel(), nullptr);
}

// The account and access models find each other through the screen tree the app root
// provides, as they do in the app.
#include "app/account/state/usermodel.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/modelscope.h"

using namespace corvalen::app;
using namespace corvalen::testing;

TEST(UserModelInTheTree, ReachesTheAppRootsAccessAndPlanModels)
{
    AppRootFixture f;
    auto *scope = f.root->models();
    auto *users = scope->lookup<UserModel>();
    auto *accesses = scope->lookup<AccessModel>();
    auto *store = scope->lookup<StoreModel>();
    ASSERT_TRUE(users && accesses && store);
    EXPECT_EQ(users->accessModel(), accesses);
    EXPECT_EQ(users->storeModel(), store);
    EXPECT_EQ(accesses->userModel(), users);
}

TEST(UserModelInTheTree, FindsNothingWithoutOne)
{
    UserModel users;
    AccessModel accesses;
    EXPECT_EQ(users.accessModel(), nullptr);
    EXPECT_EQ(accesses.userModel(), nullptr);
}

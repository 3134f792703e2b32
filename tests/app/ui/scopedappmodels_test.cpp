/*
 * Checks that five app models are made on first lookup and that the locator, the scope and a
 * widget below the host all give the same object. Both tests work on the one process-wide
 * ServiceLocator, so entries must go when their ScopedAppModels ends.
 */
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/localemodel.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "tests/support/app/scopedappmodels.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"

using namespace corvalen::app;
using corvalen::testing::ScopedAppModels;
using corvalen::toolkit::ServiceLocator;

namespace {

template <typename T>
void expectOneLazyInstance(const ScopedAppModels &models, const QWidget &inside)
{
    auto &locator = ServiceLocator::instance();
    ASSERT_TRUE(locator.isRegistered<T>());
    // Has to come before readModel, because that lookup is what makes the instance.
    EXPECT_FALSE(locator.isCreated<T>()) << "made before its first lookup";
    T *read = corvalen::toolkit::readModel<T>(&inside);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(locator.get<T>().get(), read);
    EXPECT_EQ(models.scope().lookup<T>(), read);
}

TEST(ScopedAppModels, GiveOneInstancePerModelToTheLocatorAndTheWidgets)
{
    QWidget host;
    // The page has no scope of its own, so a lookup from it must reach the one on its parent.
    auto *page = new QWidget(&host);
    ScopedAppModels models(host);
    expectOneLazyInstance<LocaleModel>(models, *page);
    expectOneLazyInstance<UserModel>(models, *page);
    expectOneLazyInstance<NodeModel>(models, *page);
    expectOneLazyInstance<StoreModel>(models, *page);
    expectOneLazyInstance<AccessModel>(models, *page);
}

TEST(ScopedAppModels, ReplaceAnEntryOfTheSameTypeAndGoWithTheirEntries)
{
    auto &locator = ServiceLocator::instance();
    // Held until the test ends, so the new model cannot reuse its address and the comparison below
    // stays meaningful.
    auto earlier = std::make_shared<UserModel>();
    locator.registerSingleton(earlier);
    QWidget host;
    QPointer<UserModel> made;
    {
        ScopedAppModels models(host);
        // QPointer does not own the model; it turns null once the model is destroyed.
        made = locator.get<UserModel>().get();
        ASSERT_TRUE(made);
        EXPECT_NE(made.data(), earlier.get());
    }
    EXPECT_FALSE(made) << "the model outlived its scope";
    // The entry replaced at the start is not put back.
    EXPECT_FALSE(locator.isRegistered<UserModel>());
    EXPECT_FALSE(locator.isRegistered<AccessModel>());
    // The scope on the host lends nothing any more.
    EXPECT_EQ(corvalen::toolkit::readModel<UserModel>(&host), nullptr);
}

} // namespace

#include "app/shell/composition.h"

#include <type_traits>

#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/planaccess.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "app/shell/wiring/accountwiring.h"
#include "app/shell/wiring/connectionwiring.h"
#include "app/shell/wiring/contentwiring.h"
#include "app/shell/wiring/foundationwiring.h"
#include "app/shell/wiring/planswiring.h"
#include "app/shell/wiring/servicewiring.h"
#include "app/shell/wiring/shellwiring.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

// The composition whose models the locator's entries give; a newer root's takes them over.
QPointer<AppComposition> g_entriesHolder;

} // namespace

void composeServices()
{
    wireFoundationServices();
}

AppComposition::AppComposition(toolkit::ModelScope &scope, QObject *parent)
    : QObject(parent)
{
    wireFoundation(*this);
    wireAccount(*this);
    wireConnection(*this);
    wirePlans(*this);
    wireContent(*this);
    wireService(*this);
    wireShell(*this);

    if (g_entriesHolder) {
        g_entriesHolder->withdraw<AccessModel>();
        g_entriesHolder->withdraw<StoreModel>();
        g_entriesHolder->withdraw<NodeModel>();
        g_entriesHolder->withdraw<UserModel>();
        g_entriesHolder->withdraw<LocaleModel>();
    }
    g_entriesHolder = this;
    // The order the models are provided in, outermost first.
    offer<LocaleModel>(scope);
    offer<UserModel>(scope);
    offer<NodeModel>(scope);
    offer<StoreModel>(scope);
    offer<AccessModel>(scope);
}

AppComposition::~AppComposition()
{
    if (g_entriesHolder == this) {
        withdraw<AccessModel>();
        withdraw<StoreModel>();
        withdraw<NodeModel>();
        withdraw<UserModel>();
        withdraw<LocaleModel>();
        g_entriesHolder = nullptr;
    }
    // Newest first, so that a model may use an older one while it goes away.
    std::get<std::shared_ptr<AccessModel>>(m_models).reset();
    std::get<std::shared_ptr<StoreModel>>(m_models).reset();
    std::get<std::shared_ptr<NodeModel>>(m_models).reset();
    std::get<std::shared_ptr<UserModel>>(m_models).reset();
    std::get<std::shared_ptr<LocaleModel>>(m_models).reset();
}

template <typename T> std::shared_ptr<T> AppComposition::model()
{
    auto &slot = std::get<std::shared_ptr<T>>(m_models);
    if (!slot) {
        slot = std::make_shared<T>();
        if constexpr (std::is_same_v<T, UserModel>)
            wireUserModel(*slot, *this);
        if constexpr (std::is_same_v<T, AccessModel>)
            offerAccessSource(slot);
    }
    return slot;
}

template <typename T> void AppComposition::offer(toolkit::ModelScope &scope)
{
    auto &locator = toolkit::ServiceLocator::instance();
    // Left by a locator reset or taken over above: a registration of its own never
    // replaces another's.
    if (locator.isRegistered<T>())
        locator.unregister<T>();
    QPointer<AppComposition> self(this);
    locator.registerLazySingleton<T>([self]() -> std::shared_ptr<T> {
        if (!self)
            throw toolkit::ServiceLocatorError("the app models' composition is gone");
        return self->model<T>();
    });
    // Through the locator while the entries are this composition's, so that both say the
    // same about whether the model was made.
    scope.provide<T>([self](QObject *) -> T * {
        if (!self)
            return nullptr;
        if (g_entriesHolder == self)
            if (const auto entry = toolkit::ServiceLocator::instance().maybeGet<T>())
                return entry.get();
        return self->model<T>().get();
    });
}

void AppComposition::offerAccessSource(const std::shared_ptr<AccessModel> &accesses)
{
    // The account looks plan accesses up only in an access model that exists, and only in
    // the one the locator's entries give.
    if (g_entriesHolder != this)
        return;
    auto &locator = toolkit::ServiceLocator::instance();
    if (locator.isRegistered<PlanAccessSource>())
        locator.unregister<PlanAccessSource>();
    locator.registerSingleton<PlanAccessSource>(accesses);
}

template <typename T> void AppComposition::withdraw()
{
    auto &locator = toolkit::ServiceLocator::instance();
    if constexpr (std::is_same_v<T, AccessModel>) {
        const auto accesses = std::get<std::shared_ptr<AccessModel>>(m_models);
        if (accesses && locator.isRegistered<PlanAccessSource>() &&
            locator.maybeGet<PlanAccessSource>() == std::shared_ptr<PlanAccessSource>(accesses))
            locator.unregister<PlanAccessSource>();
    }
    const auto registered = locator.isCreated<T>() ? locator.maybeGet<T>() : nullptr;
    // Only an entry that is still ours: a test may have put its own in since.
    if (!locator.isRegistered<T>())
        return;
    if (registered && registered != std::get<std::shared_ptr<T>>(m_models))
        return;
    locator.unregister<T>();
}

} // namespace corvalen::app

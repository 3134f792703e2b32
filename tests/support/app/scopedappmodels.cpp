/*
 * Lends five models to a test by two routes, the service locator and a model scope on the host
 * widget, both fed from one shared holder. The callbacks of both routes ask that holder for the
 * model, so whichever lookup comes first makes the instance and the other finds the same one. The
 * destructor takes the locator entries out before it drops the models.
 */
#include "tests/support/app/scopedappmodels.h"

#include <QWidget>

#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/localemodel.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::testing {

using namespace corvalen::app;

struct ScopedAppModels::Models {
    std::tuple<std::shared_ptr<LocaleModel>, std::shared_ptr<UserModel>, std::shared_ptr<NodeModel>,
               std::shared_ptr<StoreModel>, std::shared_ptr<AccessModel>>
        made;

    template <typename T> std::shared_ptr<T> get()
    {
        // The slot is picked by type, so the tuple can list each model type only once.
        auto &slot = std::get<std::shared_ptr<T>>(made);
        if (!slot)
            slot = std::make_shared<T>();
        return slot;
    }
};

ScopedAppModels::ScopedAppModels(QWidget &host)
    : m_models(std::make_shared<Models>())
    , m_scope(new toolkit::ModelScope(&host))
{
    offer<LocaleModel>();
    offer<UserModel>();
    offer<NodeModel>();
    offer<StoreModel>();
    offer<AccessModel>();
}

ScopedAppModels::~ScopedAppModels()
{
    withdraw<AccessModel>();
    withdraw<StoreModel>();
    withdraw<NodeModel>();
    withdraw<UserModel>();
    withdraw<LocaleModel>();
    // The scope only lends them; it may go later, with its host.
    std::get<std::shared_ptr<AccessModel>>(m_models->made).reset();
    // Reset one by one, because the order in which a tuple destroys its elements is not specified.
    std::get<std::shared_ptr<StoreModel>>(m_models->made).reset();
    std::get<std::shared_ptr<NodeModel>>(m_models->made).reset();
    std::get<std::shared_ptr<UserModel>>(m_models->made).reset();
    std::get<std::shared_ptr<LocaleModel>>(m_models->made).reset();
}

template <typename T> void ScopedAppModels::offer()
{
    auto &locator = toolkit::ServiceLocator::instance();
    if (locator.isRegistered<T>())
        locator.unregister<T>();
    // Weak, since the scope's callback can outlive this object and must not keep the models alive;
    // afterwards it yields null, while the locator's throws.
    std::weak_ptr<Models> models = m_models;
    locator.registerLazySingleton<T>([models]() -> std::shared_ptr<T> {
        const auto alive = models.lock();
        if (!alive)
            throw toolkit::ServiceLocatorError("the test's app models are gone");
        return alive->get<T>();
    });
    m_scope->provide<T>([models](QObject *) -> T * {
        const auto alive = models.lock();
        return alive ? alive->get<T>().get() : nullptr;
    });
}

template <typename T> void ScopedAppModels::withdraw()
{
    auto &locator = toolkit::ServiceLocator::instance();
    if (!locator.isRegistered<T>())
        return;
    const auto registered = locator.isCreated<T>() ? locator.maybeGet<T>() : nullptr;
    // Another instance here means the entry was replaced since, so it stays registered.
    if (registered && registered != std::get<std::shared_ptr<T>>(m_models->made))
        return;
    locator.unregister<T>();
}

} // namespace corvalen::testing

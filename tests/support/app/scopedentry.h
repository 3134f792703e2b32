#pragma once

#include <memory>

#include "toolkit/locator/servicelocator.h"

namespace corvalen::testing {

// Registers `instance` as the locator's T for the scope's life, in place of any registered
// before; the entry goes again on destruction. Main thread only.
template <typename T> class ScopedEntry final {
public:
    explicit ScopedEntry(std::shared_ptr<T> instance)
    {
        auto &locator = toolkit::ServiceLocator::instance();
        if (locator.isRegistered<T>())
            locator.unregister<T>();
        locator.registerSingleton<T>(std::move(instance));
    }
    ~ScopedEntry() { toolkit::ServiceLocator::instance().unregister<T>(); }
    ScopedEntry(const ScopedEntry &) = delete;
    ScopedEntry &operator=(const ScopedEntry &) = delete;
};

} // namespace corvalen::testing

#pragma once

#include <functional>
#include <memory>

#include "toolkit/locator/servicelocator.h"

namespace corvalen::testing {

// Puts a changed copy of a subsystem's timings in the service locator for the life of the
// object: `change` edits a copy of what is in effect now (the registered value, else the
// defaults). The value in effect before comes back on destruction, or none when there was
// none. Scopes nest; end them in reverse order. Main thread only.
template <typename T> class ScopedTimings final {
public:
    explicit ScopedTimings(const std::function<void(T &)> &change)
    {
        auto &locator = toolkit::ServiceLocator::instance();
        m_previous = locator.maybeGet<T>();
        auto changed = std::make_shared<T>(m_previous ? *m_previous : T{});
        change(*changed);
        replace(std::move(changed));
    }
    ~ScopedTimings() { replace(m_previous); }
    ScopedTimings(const ScopedTimings &) = delete;
    ScopedTimings &operator=(const ScopedTimings &) = delete;

private:
    static void replace(std::shared_ptr<T> value)
    {
        auto &locator = toolkit::ServiceLocator::instance();
        if (locator.isRegistered<T>())
            locator.unregister<T>();
        if (value)
            locator.registerSingleton<T>(std::move(value));
    }

    std::shared_ptr<T> m_previous;
};

} // namespace corvalen::testing

#pragma once

#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

// The timings of one subsystem: a struct of named durations whose defaults are the
// product's. The composition registers each subsystem's value in the service locator;
// tests register a shortened copy (tests/support/app/scopedtimings.h).
//
// appTimings<T>() is the registered value, else a default-made T. The reference stays
// valid until that entry is replaced or dropped: read it where the duration is used rather
// than keeping it. Main thread only.
template <typename T> const T &appTimings()
{
    // The locator keeps the instance alive; the local handle may go.
    if (const auto registered = toolkit::ServiceLocator::instance().maybeGet<T>())
        return *registered;
    static const T defaults{};
    return defaults;
}

} // namespace corvalen::app

#pragma once

#include <optional>

#include <QString>

#include "app/foundation/records.h"

namespace corvalen::app {

// Where the account finds the access of a plan order as last loaded: the plans' access
// model, registered in the service locator under this type once the app's composition has
// made it. Main thread only.
class PlanAccessSource {
public:
    virtual ~PlanAccessSource() = default;

    // The access of order `oid`; none when it is not known.
    virtual std::optional<AccessRecord> findAccess(const QString &oid) const = 0;
};

} // namespace corvalen::app

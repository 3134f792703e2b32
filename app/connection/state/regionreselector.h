#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/foundation/records.h"

namespace corvalen::app {

// The quiet region choice a re-match of the kept node falls back on. The region selection
// implements it and the composition registers it in the service locator; without an entry
// the re-match only clears the selection. Main thread only.
class RegionReselector {
public:
    virtual ~RegionReselector() = default;

    // Chooses a node of `region` among `nodes` without dialogs; completes once the choice
    // has ended.
    virtual QCoro::Task<void> reselect(QString type, QString region, QList<NodeRecord> nodes) = 0;
};

} // namespace corvalen::app

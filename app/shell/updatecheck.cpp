#include "app/shell/updatecheck.h"

#include "app/foundation/remoteconfig.h"

namespace corvalen::app {

QCoro::Task<void> checkForUpdate(UpdateCheckOptions options, const QWidget *context)
{
    Q_UNUSED(options);
    Q_UNUSED(context);
    auto &updates = RemoteConfig::shared().updateMap();
    if (updates.value(QStringLiteral("isUpdating")).toBool())
        co_return;
    updates.insert(QStringLiteral("isUpdating"), false);
    co_return;
}

} // namespace corvalen::app

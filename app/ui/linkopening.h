#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include "app/ui/externallinks.h"

class QWidget;

namespace corvalen::app {

// A launchable link is launched outside the app (true, whether or not the launch then
// succeeds). Any other non-empty link, without one leading "#", is a route name for
// goToRoute on `context` (else the root navigator's current context), with no link
// fallback; that answers false, as does an empty link.
QCoro::Task<bool> openLink(QString link, bool filled = false, QVariantMap eventParams = {},
                           std::optional<QString> type = std::nullopt,
                           const QWidget *context = nullptr);

} // namespace corvalen::app

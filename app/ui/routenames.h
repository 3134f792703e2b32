#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace corvalen::app {

// Callbacks that routes take in their extra map.
using DeviceLoginCallback =
    std::function<QCoro::Task<void>(std::optional<QString>)>;     // "unbind" login
using RecoveredCredentialCallback = std::function<void(QString)>; // "recoverUsername"

// The child routes of "/", in order ("init" and "home" make 31 names with them).
const QStringList &childRouteNames();

// The location of a named route; nullopt for an unknown name.
std::optional<QString> namedLocation(const QString &name);

} // namespace corvalen::app

Q_DECLARE_METATYPE(corvalen::app::DeviceLoginCallback)
Q_DECLARE_METATYPE(corvalen::app::RecoveredCredentialCallback)

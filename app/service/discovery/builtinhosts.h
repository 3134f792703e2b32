#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace corvalen::app {

// The candidates every build knows. Each list is a setting whose default is the product's
// own list: "api_hosts" (ten API hosts), "channel_default_hosts" (channel -> hosts) and
// "pointer_pages" (five pointer pages).
QStringList builtInHosts();
QHash<QString, QStringList> channelDefaultHosts();
QStringList builtInNeedles();

} // namespace corvalen::app

#pragma once

#include <QStringList>

namespace corvalen::app {

// Shows the ad popup of the named action's region ("connect", "guest", "login",
// "signup") when one is due; fire and forget. The ads come with the content feature;
// until then each call is only recorded. Main thread only.
void showActionContent(const QString &action);

// The actions showActionContent was called with, oldest first.
const QStringList &actionContentCalls();
void clearActionContentCallsForTesting();

} // namespace corvalen::app

#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace corvalen::app {

// Shows the ad popup of the named action's region ("connect", "checkin", "redeem_point",
// "wakeup", "guest", "login", "signup", "launch") when one is due; fire and forget (see
// showActionContentTask in adpopup.h). `stillDue`, when given, says whether the moment the
// ad belongs to still holds when its turn comes. Main thread only.
void showActionContent(const QString &action, std::function<bool()> stillDue = {});

// What shows the ad popup of an action: showActionContentTask, installed with the screens
// at start-up. Without one showActionContent only records the call.
using ActionContentShow = QCoro::Task<void> (*)(QString action, std::function<bool()> stillDue);
void setActionContentShow(ActionContentShow show);

// The actions showActionContent was called with, oldest first: the triggers the callers'
// tests look for.
const QStringList &actionContentCalls();
void clearActionContentCallsForTesting();

} // namespace corvalen::app

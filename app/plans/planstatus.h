#pragma once

#include <chrono>

#include <QRgb>
#include <QString>

#include "app/plans/state/datasize.h"
#include "app/plans/state/expirynotice.h"

class QWidget;

namespace corvalen::app {

class UserModel;

// For a signed-in user on a plan other than "free" (no record counts as "free") with at
// most seven whole days left, expired plans included: the red snack bar "expiry_notice"
// with {"days"} for 10 s on the navigator of `context`.
void showExpiryNotice(const QWidget *context, const UserModel &users);

} // namespace corvalen::app

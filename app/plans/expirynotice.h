#pragma once

#include <chrono>

class QWidget;

namespace corvalen::app {

class UserModel;

inline constexpr std::chrono::milliseconds kExpiryNoticeDuration{10000};
inline constexpr int kExpiryNoticeDays = 7;

// For a signed-in user on a plan other than "free" with at most seven whole days left:
// the snack bar "expiry_notice" with {"days"} for 10 s on the navigator of `context`.
void showExpiryNotice(const QWidget *context, const UserModel &users);

} // namespace corvalen::app

#pragma once

#include <chrono>

#include <QRgb>

namespace corvalen::app {

// The expiry notice (showExpiryNotice, planstatus.h): how long it shows, from how many
// days left, in which colour.
inline constexpr std::chrono::milliseconds kExpiryNoticeDuration{10000};
inline constexpr int kExpiryNoticeDays = 7;
inline constexpr QRgb kExpiryNoticeColor = 0xFFEF5350;

} // namespace corvalen::app

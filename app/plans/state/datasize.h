#pragma once

#include <QString>

namespace corvalen::app {

class UserModel;

// A byte count as a whole number and its unit: 1536 → "2 KB", 10⁹ → "954 MB". Defined for
// 0 and for 1 up to below 1024⁹; anything else (fractions of a byte, negative, not finite,
// too large) throws std::domain_error.
QString formatDataSize(double bytes);

// The current user's data left: "0 B" without a user or with nothing (or less than a byte)
// left, "∞" when unlimited, else formatDataSize of it. Callers test for exactly "0 B".
QString dataLeftText(const UserModel &model);

} // namespace corvalen::app

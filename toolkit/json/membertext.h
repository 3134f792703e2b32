#pragma once

#include <optional>
#include <string_view>

#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::toolkit {

// The text of a member of a reply or record: a string as it is, any other value (a number,
// a boolean, an array, an object) in its JSON form. None when `object` is not an object or
// the member is missing or null. Pure, thread-safe, never blocks.
std::optional<QString> memberTextIfAny(const nlohmann::ordered_json &object, std::string_view key);

// The same, with the empty text for none.
QString memberText(const nlohmann::ordered_json &object, std::string_view key);

// A member's number, or `fallback` when it is missing, not a number or not finite.
double memberNumber(const nlohmann::ordered_json &object, std::string_view key, double fallback);

} // namespace corvalen::toolkit

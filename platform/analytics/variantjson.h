#pragma once

#include <QVariant>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// JSON form of a QVariant tree: null, bool, numbers, texts, lists and text-keyed maps keep
// their kind (map keys in the map's order); bytes become Base64 text; any other kind becomes
// its text form. Pure and thread-safe.
nlohmann::ordered_json variantToJson(const QVariant &value);

} // namespace corvalen::platform

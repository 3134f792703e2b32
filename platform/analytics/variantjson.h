#pragma once

#include <string>

#include <QVariant>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// JSON form of a QVariant tree: null, bool, numbers, texts, lists and text-keyed maps keep
// their kind (map keys in the map's order); bytes become Base64 text; any other kind becomes
// its text form. Pure and thread-safe.
nlohmann::ordered_json variantToJson(const QVariant &value);

// variantToJson(value).dump(), written straight from the variant: no tree of JSON values
// is built on the way, which for a long list is most of the work. Appends to `out`. Pure
// and thread-safe.
void appendVariantJson(std::string &out, const QVariant &value);

// The QVariant tree of a JSON value: null is an invalid QVariant, integers qint64 (quint64
// beyond its range), other numbers double, objects text-keyed maps. Pure and thread-safe.
QVariant jsonToVariant(const nlohmann::ordered_json &value);

} // namespace corvalen::platform

/*
 * Reads members of a JSON object as display text or as a finite number, with a missing or unusable
 * member giving none, empty text or the fallback.
 */
#include "toolkit/json/membertext.h"

#include <cmath>
#include <string>

namespace corvalen::toolkit {

std::optional<QString> memberTextIfAny(const nlohmann::ordered_json &object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // Taken unquoted here: the string "5" gives 5, where dump() would keep its quotation marks.
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString memberText(const nlohmann::ordered_json &object, std::string_view key)
{
    return memberTextIfAny(object, key).value_or(QString());
}

double memberNumber(const nlohmann::ordered_json &object, std::string_view key, double fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    // Text is not converted: a member holding "12" in quotes gives the fallback.
    if (it == object.end() || !it->is_number())
        return fallback;
    const double value = it->get<double>();
    return std::isfinite(value) ? value : fallback;
}

} // namespace corvalen::toolkit

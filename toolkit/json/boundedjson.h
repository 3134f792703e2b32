#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvalen::toolkit {

// Nesting deeper than this is refused: no record of ours comes near it, and nlohmann's
// recursive copies and destructors would overflow the stack on hostile input.
inline constexpr int kMaxJsonDepth = 64;

// Why a bounded parse refused its text.
enum class JsonRefusal {
    Malformed,
    TooDeep,
};

// The outcome of a bounded parse: the value, or why there is none.
template<typename JsonT>
struct BoundedJson {
    std::optional<JsonT> value;
    JsonRefusal refusal = JsonRefusal::Malformed;

    explicit operator bool() const { return value.has_value(); }
};

// Whether `text` nests arrays and objects deeper than `maxDepth`. One linear pass that
// skips string contents; it does not validate the text. Thread-safe, never blocks.
bool exceedsJsonDepth(std::string_view text, int maxDepth = kMaxJsonDepth);

// Parses outside or stored JSON: malformed text and text nested deeper than `maxDepth`
// give no value (and say which). The depth is checked before the parser runs, so deep
// input costs one linear pass and never recursion. Thread-safe, never blocks.
BoundedJson<nlohmann::ordered_json> parseBoundedJson(std::string_view text,
                                                     int maxDepth = kMaxJsonDepth);
BoundedJson<nlohmann::json> parseBoundedPlainJson(std::string_view text,
                                                  int maxDepth = kMaxJsonDepth);

} // namespace corvalen::toolkit

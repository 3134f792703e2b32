#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvalen::toolkit {

// Nesting deeper than this is refused: no record of ours comes near it, and nlohmann's
// recursive copies and destructors would overflow the stack on hostile input.
inline constexpr int kMaxJsonDepth = 64;
// Counts past these are refused. No reply, page or file of ours comes near them, and what
// is read is looked up, copied and freed on the main thread afterwards: these keep that
// well within one frame.
inline constexpr std::size_t kMaxJsonMembers = 10'000;  // in any one object
inline constexpr std::size_t kMaxJsonElements = 50'000; // in any one array
inline constexpr std::size_t kMaxJsonValues = 100'000;  // in the whole text
// The largest text parsed at all, the largest reply's size.
inline constexpr std::size_t kMaxJsonBytes = 16 * 1024 * 1024;

struct JsonLimits {
    int maxDepth = kMaxJsonDepth;
    std::size_t maxMembers = kMaxJsonMembers;
    std::size_t maxElements = kMaxJsonElements;
    std::size_t maxValues = kMaxJsonValues;
    std::size_t maxBytes = kMaxJsonBytes;
};

// The limits for a text the app stored itself: bounded by its size alone. Every value takes
// a byte of the text at least, so the counts follow from the size, and whatever the app
// writes within `maxBytes` (a list of many thousand nodes, say) reads back.
JsonLimits storedJsonLimits(std::size_t maxBytes = kMaxJsonBytes);

// Why a bounded parse refused its text.
enum class JsonRefusal {
    Malformed,
    TooDeep,
    TooManyMembers,
    TooManyElements,
    TooManyValues,
    TooLarge,
};

// The reason in words, with the limit that was passed ("an object has more than 10000
// members"), for the failure texts of the readers.
std::string describeJsonRefusal(JsonRefusal refusal, const JsonLimits &limits = {});

// The outcome of a bounded parse: the value, or why there is none.
template <typename JsonT> struct BoundedJson {
    std::optional<JsonT> value;
    JsonRefusal refusal = JsonRefusal::Malformed;

    explicit operator bool() const { return value.has_value(); }
};

// Whether `text` nests arrays and objects deeper than `maxDepth`. One linear pass that
// skips string contents; it does not validate the text. Thread-safe, never blocks.
bool exceedsJsonDepth(std::string_view text, int maxDepth = kMaxJsonDepth);

// Parses outside or stored JSON in time linear in its size: malformed text and text past
// any of `limits` give no value (and say which). The depth is checked before the parser
// runs, so deep input costs one linear pass and never recursion. Members keep their order
// (a repeated name keeps its first place and takes its last value, as nlohmann's own parse
// does), yet each is added in constant time, where ordered_json's own parse searches the
// members before it and so takes time growing with the square of their count.
// A refusal goes to the log ("corvalen.json") with its reason and the text's size.
// Thread-safe, never blocks: a worker thread may run it for a large text.
BoundedJson<nlohmann::ordered_json> parseBoundedJson(std::string_view text,
                                                     const JsonLimits &limits);
BoundedJson<nlohmann::json> parseBoundedPlainJson(std::string_view text, const JsonLimits &limits);

inline BoundedJson<nlohmann::ordered_json> parseBoundedJson(std::string_view text,
                                                            int maxDepth = kMaxJsonDepth)
{
    JsonLimits limits;
    limits.maxDepth = maxDepth;
    return parseBoundedJson(text, limits);
}

inline BoundedJson<nlohmann::json> parseBoundedPlainJson(std::string_view text,
                                                         int maxDepth = kMaxJsonDepth)
{
    JsonLimits limits;
    limits.maxDepth = maxDepth;
    return parseBoundedPlainJson(text, limits);
}

// Appends a member without looking for one of the same name: constant time where
// ordered_json's operator[] and emplace search every member before. For objects a caller
// builds from members it knows to be distinct (those of another object).
void appendMember(nlohmann::ordered_json &object, std::string key, nlohmann::ordered_json value);

} // namespace corvalen::toolkit

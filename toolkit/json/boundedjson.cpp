#include "toolkit/json/boundedjson.h"

namespace corvalen::toolkit {

bool exceedsJsonDepth(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return true;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to reject; never let them buy depth.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

namespace {
template<typename JsonT>
BoundedJson<JsonT> parseBounded(std::string_view text, int maxDepth)
{
    BoundedJson<JsonT> result;
    if (exceedsJsonDepth(text, maxDepth)) {
        result.refusal = JsonRefusal::TooDeep;
        return result;
    }
    JsonT parsed = JsonT::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded())
        result.value = std::move(parsed);
    return result;
}
} // namespace

BoundedJson<nlohmann::ordered_json> parseBoundedJson(std::string_view text, int maxDepth)
{
    return parseBounded<nlohmann::ordered_json>(text, maxDepth);
}

BoundedJson<nlohmann::json> parseBoundedPlainJson(std::string_view text, int maxDepth)
{
    return parseBounded<nlohmann::json>(text, maxDepth);
}

} // namespace corvalen::toolkit

#include "toolkit/json/boundedjson.h"

#include <cstring>

namespace corvalen::toolkit {

bool exceedsJsonDepth(std::string_view text, int maxDepth)
{
    // Fewer openers than the limit cannot nest past it: a count the compiler vectorises
    // settles most replies before the scan below.
    std::size_t openers = 0;
    for (const char c : text)
        openers += std::size_t(c == '[') | std::size_t(c == '{');
    if (maxDepth >= 0 && openers <= std::size_t(maxDepth))
        return false;
    int depth = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        switch (*p++) {
        case '"':
            // Most of a reply is text: skip string contents at memchr speed. A quote ends
            // the string unless an odd run of backslashes stands before it.
            for (;;) {
                const auto *quote = static_cast<const char *>(std::memchr(p, '"', std::size_t(end - p)));
                if (!quote)
                    return false;
                const char *run = quote;
                while (run > p && run[-1] == '\\')
                    --run;
                p = quote + 1;
                if ((quote - run) % 2 == 0)
                    break;
            }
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

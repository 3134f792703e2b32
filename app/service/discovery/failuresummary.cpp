/*
 * Boils the failures of a host search down to at most two entries. Failures are first grouped by
 * kind, then each of two sides contributes its first kind that occurred, with counts added to the
 * message.
 */
#include "app/service/discovery/failuresummary.h"

#include <array>
#include <string>

#include "toolkit/json/membertext.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// KindCount is not a kind but the size of the array that the kinds index, so it must stay last.
enum Kind { RequestTimeLimit, ClientTimeout, ClientFailure, TlsFailure, Other, KindCount };

// The transport sorts every failure into its code; the kinds follow the codes one to one.
Kind kindOf(const Json &error)
{
    const QString code = toolkit::memberText(error, "error_code");
    if (code == QLatin1String("9408"))
        return RequestTimeLimit;
    if (code == QLatin1String("7408"))
        return ClientTimeout;
    if (code == QLatin1String("7400"))
        return ClientFailure;
    if (code == QLatin1String("9502"))
        return TlsFailure;
    return Other;
}

std::string countText(std::size_t n)
{
    return " (" + std::to_string(n) + ")";
}

// The error must have a "message", since the const operator[] does not cope with a missing key;
// messages other than strings are given as JSON text.
std::string messageOf(const Json &error)
{
    const auto &m = error["message"];
    return m.is_string() ? m.get<std::string>() : m.dump();
}

} // namespace

std::vector<Json> summarizeHostFailures(const std::vector<Json> &failures)
{
    // Holds pointers into `failures`, which stays unchanged while they are in use.
    std::array<std::vector<const Json *>, KindCount> byKind;
    std::size_t total = 0;
    for (const Json &failure : failures) {
        if (!failure.is_object())
            continue;
        const auto error = failure.find("error");
        if (error == failure.end() || !error->is_object() || !error->contains("message"))
            continue;
        byKind[kindOf(*error)].push_back(&failure);
        ++total;
    }

    struct Side {
        std::vector<Kind> kinds;
        std::vector<const char *> codes; // of each kind, for the counts that follow
    };
    const std::array<Side, 2> sides{{
        {{RequestTimeLimit, ClientTimeout, ClientFailure}, {"9408", "7408", "7400"}},
        {{TlsFailure, Other}, {"9502", "9500"}},
    }};

    std::vector<Json> summary;
    for (const Side &side : sides) {
        for (std::size_t i = 0; i < side.kinds.size(); ++i) {
            const auto &taken = byKind[side.kinds[i]];
            if (taken.empty())
                continue;
            Json entry = *taken.front();
            // With two 9408, one 7400 and one 9502, total is 4: the first entry reads "m (2), 7400
            // (1)" and the second "m (1)", where m is the failure's own message. With three 9408
            // alone the message stays as it came.
            if (taken.size() != total) {
                std::string message = messageOf(entry["error"]) + countText(taken.size());
                for (std::size_t j = i + 1; j < side.kinds.size(); ++j) {
                    const auto &later = byKind[side.kinds[j]];
                    if (!later.empty())
                        message += std::string(", ") + side.codes[j] + countText(later.size());
                }
                entry["error"]["message"] = message;
            }
            summary.push_back(std::move(entry));
            break;
        }
    }
    return summary;
}

} // namespace corvalen::app

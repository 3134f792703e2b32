#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// The short account of a failed host search that its failure handler receives: at most two
// of the search's failures (maps with "host" and "error"), the first of the network kinds
// (request time limit, client time-out, other client failure) and the first of the others
// (TLS failure, anything else). Unless its kind holds every failure, an entry's
// "error"."message" is followed by its kind's count and then ", <code> <count>" for each
// other kind of its side that occurred. Only failures whose error has a "message" count.
std::vector<nlohmann::ordered_json>
summarizeHostFailures(const std::vector<nlohmann::ordered_json> &failures);

} // namespace corvalen::app

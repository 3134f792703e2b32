// Feeds arbitrary JSON as one node: the reader never throws, an offline node is disabled,
// and the JSON form (which the node selection is stored in) reads back to an equal node.
#include <cstdint>
#include <cstdlib>

#include "app/foundation/records.h"
#include "fuzz/recordseams.h"

using namespace corvalen;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::useRecordTimeZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto input = fuzz::recordInput(data, size);
    if (!input)
        return 0;
    try {
        const app::NodeRecord node = app::nodeFromJson(*input);
        if (node.status == QLatin1String("offline") && !node.disable)
            std::abort();
        if (!(app::nodeFromJson(app::nodeToJson(node)) == node))
            std::abort();
        if (!app::nodeText(node).startsWith(QLatin1String("Node {")))
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}

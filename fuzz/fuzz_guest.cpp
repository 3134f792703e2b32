// Feeds arbitrary JSON as the data object of a guest reply: the reader never throws, keeps
// the reply's own object, counts the devices it kept, and its record reads back from the
// stored form unchanged.
#include <cstdint>
#include <cstdlib>

#include "app/foundation/userrecord.h"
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
        fuzz::checkUserRecord(*input, app::guestUserFromJson(*input));
    } catch (...) {
        std::abort();
    }
    return 0;
}

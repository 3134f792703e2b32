// Feeds arbitrary JSON as the stored form of the user: the reader never throws, and what it
// read is stored and read back unchanged.
#include <cmath>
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
        const app::UserRecord user = app::userFromStoredJson(*input);
        const auto stored = app::userToJson(user);
        if (!(app::userFromStoredJson(stored) == user))
            std::abort();
        if (user.flow && !std::isfinite(*user.flow))
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}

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
        const app::UserRecord user = app::guestUserFromJson(*input);
        if (input->is_object() && user.data != *input)
            std::abort();
        if (user.deviceCount && *user.deviceCount != int(user.tokens.size()))
            std::abort();
        if (!(app::userFromStoredJson(app::userToJson(user)) == user))
            std::abort();
        if (!app::userRecordText(user).startsWith(QLatin1String("User { data: ")))
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}

// Feeds arbitrary JSON as one access of an accesses reply: the reader never throws, the
// seconds left are never negative and exist only with an end, an amount comes only from a
// payment-amount object, and the JSON and text forms can always be made.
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
        const app::AccessRecord access = app::accessFromJson(*input);
        if (access.secondsLeft < 0 || (!access.end && access.secondsLeft != 0))
            std::abort();
        if (access.rmb != 0 && !access.payAmount)
            std::abort();
        if (access.payAmount && !access.payAmount->is_object())
            std::abort();
        if (!input->is_object() && !(access == app::AccessRecord{}))
            std::abort();
        const auto object = app::accessToJson(access);
        if (!app::accessText(access).startsWith(QLatin1String("Order {")) || object.size() != 14)
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}

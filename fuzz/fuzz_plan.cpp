// Feeds arbitrary JSON as one plan of a plans reply: the reader never throws, the weight is
// always a finite number (plans are sorted by it), price members come only from a price
// object, and the name, JSON and text forms can always be made.
#include <cmath>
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
        const app::PlanPrice plan = app::planFromJson(*input);
        if (!std::isfinite(plan.weight))
            std::abort();
        if (!plan.price && (plan.rmb || plan.rmb_display || plan.time_display || plan.popular ||
                            plan.recommended || plan.show_discount_rate || plan.show_unit_price))
            std::abort();
        if (!input->is_object() && !(plan == app::PlanPrice{}))
            std::abort();
        (void)app::localizedPlanName(plan);
        if (!app::planText(plan).startsWith(QLatin1String("Plan {")) ||
            app::planToJson(plan).size() != 17)
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}

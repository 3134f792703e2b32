// libphonenumber behind two C entries, loaded only by the screens that need phone numbers.
#include "platform/modules/engine/phonenumbersmodule.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <phonenumbers/phonenumberutil.h>

namespace {

// The library owns this single shared instance, so callers must not delete it.
const i18n::phonenumbers::PhoneNumberUtil &phoneUtil()
{
    return *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
}

} // namespace

// C linkage and default visibility keep the plain name findable in the loaded module; it must
// match kCountryCodeForRegionEntry.
extern "C" __attribute__((visibility("default"))) int
corvalen_phone_country_code_for_region(const char *region)
{
    return region ? phoneUtil().GetCountryCodeForRegion(region) : 0;
}

extern "C" __attribute__((visibility("default"))) void
corvalen_phone_region_for_country_code(int countryCode, char *out, int size)
{
    if (!out || size <= 0)
        return;
    std::string region;
    phoneUtil().GetRegionCodeForCountryCode(countryCode, &region);
    // One byte is kept for the terminator: with size 3 "US" fits whole, with size 2 only "U" is
    // copied.
    const size_t n = std::min(region.size(), size_t(size - 1));
    std::memcpy(out, region.data(), n);
    out[n] = '\0';
}

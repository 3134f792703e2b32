/*
 * Answers phone region and calling-code questions through C-style entry points resolved from the
 * module at each call, with 0 or an empty string when an entry is missing.
 */
#include "platform/modules/phonenumbers.h"

#include "platform/modules/engine/phonenumbersmodule.h"
#include "platform/modules/optionalmodule.h"

namespace corvalen::platform {

int phoneCountryCodeForRegion(const QString &region)
{
    const auto entry = reinterpret_cast<CountryCodeForRegionEntry>(
        resolveModuleSymbol(kPhoneNumbersModule, kCountryCodeForRegionEntry));
    // The temporary Latin-1 bytes live until the call returns, so the entry must not keep the
    // pointer.
    return entry ? entry(region.toLatin1().constData()) : 0;
}

QString phoneRegionForCountryCode(int countryCode)
{
    const auto entry = reinterpret_cast<RegionForCountryCodeEntry>(
        resolveModuleSymbol(kPhoneNumbersModule, kRegionForCountryCodeEntry));
    if (!entry)
        return {};
    // Zero-filled, so the text reads as empty if the entry writes nothing.
    char region[8] = {};
    entry(countryCode, region, int(sizeof region));
    return QString::fromLatin1(region);
}

} // namespace corvalen::platform

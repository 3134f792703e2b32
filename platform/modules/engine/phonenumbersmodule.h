#pragma once

// The C entries of the phone-number module (libcorvalen_phonenumbers.so).
namespace corvalen::platform {

inline constexpr char kPhoneNumbersModule[] = "libcorvalen_phonenumbers.so";
inline constexpr char kCountryCodeForRegionEntry[] = "corvalen_phone_country_code_for_region";
inline constexpr char kRegionForCountryCodeEntry[] = "corvalen_phone_region_for_country_code";

// region: NUL-terminated ISO code; returns the calling code or 0.
using CountryCodeForRegionEntry = int (*)(const char *region);
// Writes the NUL-terminated region (cut to size - 1 characters) into out.
using RegionForCountryCodeEntry = void (*)(int countryCode, char *out, int size);

} // namespace corvalen::platform

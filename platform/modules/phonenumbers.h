#pragma once

#include <QString>

namespace corvalen::platform {

// Phone-number tables of libphonenumber, loaded at the first call (a module of its own).
// Main thread or any; the first call blocks while the module loads.

// The calling code of an upper-case ISO region ("CN" gives 86); 0 for an unknown region
// or when the tables cannot be loaded.
int phoneCountryCodeForRegion(const QString &region);
// The main region of a calling code (1 gives "US"); "ZZ" for an unknown code, "001" for
// non-geographic ones, empty when the tables cannot be loaded.
QString phoneRegionForCountryCode(int countryCode);

} // namespace corvalen::platform

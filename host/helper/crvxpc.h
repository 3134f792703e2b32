#pragma once

#include <QString>

namespace corvalen::host {

// The helper version that ships with the application, from the bundle's information file.
struct CRVXPC {
    QString ver; // "HelperCFBundleShortVersionString"
    QString bld; // "HelperCFBundleVersion"

    // Reads `<bundleDir>/Info.json`; a missing file, key or non-text value gives "".
    static CRVXPC read(const QString &bundleDir);
    // The running bundle's.
    static CRVXPC fromBundle();
};

} // namespace corvalen::host

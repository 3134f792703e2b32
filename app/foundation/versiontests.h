#pragma once

#include <QString>
#include <QVariant>

namespace corvalen::app {

// The version tests that app links, menus, notifications and the update check share.
// Pure functions of their arguments and the build's appVersion(); main thread only.

struct ParsedVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;
};

// The trimmed text split at "."; the first three parts as decimal integers, a missing or
// non-numeric part counting 0; further parts are ignored.
ParsedVersion parseVersion(const QString &text);

// Whether `a` is a later version than `b` by major, minor and revision (equal is not newer).
bool isVersionNewer(const QString &a, const QString &b);

// Whether `version` lies below a non-empty minimum or above a non-empty maximum.
bool isVersionOutsideRange(const QString &version, const QString &maxVersion,
                           const QString &minVersion);

// The same for the app's own version. Max first; numbers in data are passed as their
// decimal text (the QVariant form converts them, anything else counts as empty).
bool isOutsideVersionRange(const QString &maxVersion, const QString &minVersion);
bool isOutsideVersionRange(const QVariant &maxVersion, const QVariant &minVersion);

} // namespace corvalen::app

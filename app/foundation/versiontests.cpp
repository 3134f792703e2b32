/*
 * Compares dotted version texts number by number and tells whether one falls outside an allowed
 * range. The range tests build on isVersionNewer, so a version equal to a bound is inside, and an
 * empty bound sets no limit. The overloads without a version argument put in the build's own and
 * first turn QVariant bounds into text.
 */
#include "app/foundation/versiontests.h"

#include <QStringList>

#include "app/foundation/buildvalues.h"

namespace corvalen::app {

namespace {

int versionPartValue(const QStringList &parts, qsizetype index)
{
    // A short text yields fewer than three parts and at() needs a valid index; "5" thus reads as
    // 5.0.0.
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

QString versionBoundText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toString();
    default:
        // A null, a bool or a list ends up as no limit on that side.
        return {};
    }
}

} // namespace

ParsedVersion parseVersion(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    return {versionPartValue(parts, 0), versionPartValue(parts, 1), versionPartValue(parts, 2)};
}

bool isVersionNewer(const QString &a, const QString &b)
{
    // Numbers decide, not text order: "1.10.0" is newer than "1.9.3" because 10 > 9.
    const ParsedVersion x = parseVersion(a);
    const ParsedVersion y = parseVersion(b);
    if (x.major != y.major)
        return x.major > y.major;
    if (x.minor != y.minor)
        return x.minor > y.minor;
    return x.revision > y.revision;
}

bool isVersionOutsideRange(const QString &version, const QString &maxVersion,
                           const QString &minVersion)
{
    if (!minVersion.isEmpty() && isVersionNewer(minVersion, version))
        return true;
    if (maxVersion.isEmpty())
        return false;
    return isVersionNewer(version, maxVersion);
}

bool isOutsideVersionRange(const QString &maxVersion, const QString &minVersion)
{
    return isVersionOutsideRange(appVersion(), maxVersion, minVersion);
}

bool isOutsideVersionRange(const QVariant &maxVersion, const QVariant &minVersion)
{
    return isOutsideVersionRange(versionBoundText(maxVersion), versionBoundText(minVersion));
}

} // namespace corvalen::app

/*
 * Decides whether a flag or a versioned feature is on, from loosely typed configuration values.
 * The isSwitchOn overloads for variants and JSON settle null and real booleans themselves and hand
 * the rest on as text to the QString one. isSwitchOnFor reads a JSON object from the remote
 * configuration, requires its "status" to be on, then asks isFeatureEnabled about one target after
 * another until one matches. That test holds the target's rule against the app version through
 * compareVersions, which throws on text it cannot read; isSwitchOnFor turns such an exception into
 * false.
 */
#include "app/foundation/featureswitch.h"

#include <stdexcept>

#include <QRegularExpression>
#include <QStringList>

#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// Strings come out without their JSON quotes, other values as their JSON text, so the number 1 and
// the string "1" read the same to the rules below.
QString textForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
    return pattern;
}

} // namespace

bool isSwitchOn(const QString &value)
{
    const QString lower = value.toLower();
    return lower == QLatin1String("true") || lower == QLatin1String("1") ||
           lower == QLatin1String("on");
}

bool isSwitchOn(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // A real number keeps its fraction in its text form: 1.0 reads "1.0", which is off
    // (QVariant would print "1").
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return isSwitchOn(textForm(Json(value.toDouble())));
    return isSwitchOn(value.toString());
}

bool isSwitchOn(const Json &value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    return isSwitchOn(textForm(value));
}

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // A missing piece counts as 0, so 1.2 equals 1.2.0. An empty version splits into one empty
    // piece, which is not a number and throws.
    const auto piece = [](const QStringList &pieces, qsizetype i) -> qint64 {
        if (i >= pieces.size())
            return 0;
        bool ok = false;
        const qint64 n = pieces.at(i).trimmed().toLongLong(&ok);
        if (!ok)
            throw std::invalid_argument("not a version: " +
                                        pieces.join(QLatin1Char('.')).toStdString());
        return n;
    };
    const qsizetype length = std::max(left.size(), right.size());
    // Pieces compare as numbers, so 1.10 is newer than 1.9. Reading stops at the first difference:
    // 2.x against 1.0 gives 1 without reaching the x.
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = piece(left, i);
        const qint64 y = piece(right, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isFeatureEnabled(const QString &target, const Json &switchObject, const QString &version)
{
    if (!switchObject.is_object())
        return false;
    const auto entry = switchObject.find(target.toStdString());
    if (entry == switchObject.end())
        return false;
    const QString value = textForm(*entry).trimmed();
    if (value.isEmpty())
        return false;
    if (value.toLower() == QLatin1String("all"))
        return true;
    // The rule is a list of alternatives and one match is enough: with "<2.0|3.1", version 3.1
    // fails the first piece (c is 1) and matches the second (c is 0).
    for (QString part : value.split(QLatin1Char('|'))) {
        part = part.trimmed();
        if (part.isEmpty())
            continue;
        QChar sign;
        if (part.startsWith(QLatin1Char('>')) || part.startsWith(QLatin1Char('<'))) {
            sign = part.at(0);
            part = part.mid(1);
        }
        // Tested before the comparison so that a malformed piece is skipped rather than throwing
        // and cutting off the pieces after it. A sign followed by "=" or a space fails the pattern
        // too.
        if (!versionPattern().match(part).hasMatch())
            continue;
        const int c = compareVersions(version, part);
        if ((sign == QLatin1Char('>') && c > 0) || (sign == QLatin1Char('<') && c < 0) ||
            (sign.isNull() && c == 0))
            return true;
    }
    return false;
}

bool isFeatureEnabled(const QString &target, const Json &switchObject)
{
    return isFeatureEnabled(target, switchObject, appVersion());
}

bool isSwitchOnFor(const QString &configKey)
{
    try {
        const QString text = remoteConfig().value(configKey, QStringLiteral("{}"));
        const QByteArray utf8 = (text.isNull() ? QStringLiteral("{}") : text).toUtf8();
        const auto parsed =
            toolkit::parseBoundedJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        if (!parsed || !parsed.value->is_object())
            return false;
        const Json &object = *parsed.value;
        const auto status = object.find("status");
        if (status == object.end() || !isSwitchOn(*status))
            return false;
        const QString channel = appChannel();
        const QString bundle = bundleId();
        const QString version = appVersion();
        const QString platform = QStringLiteral("macos");
        const QString separator = QStringLiteral("::");
        // The first target that enables the version ends the search. For {"status": "on", "macos":
        // ">2.0"} and version 2.1, the platform target matches because 2.1 compares as 1 against
        // 2.0.
        for (const QString &target : {channel, bundle, QString(channel + separator + bundle),
                                      platform, QString(platform + separator + bundle)}) {
            if (isFeatureEnabled(target, object, version))
                return true;
        }
        return false;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace corvalen::app

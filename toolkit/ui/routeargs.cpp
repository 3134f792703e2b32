/*
 * Merges the query parameters and the extra map of one navigation into a single QVariantMap, then
 * hands values out by name in the type a page asks for. The readers ask has() first, so a null
 * value counts as an absent one. text() and wholeNumber() convert through textForm(), while map()
 * and listOfMaps() want the exact stored type and throw otherwise.
 */
#include "toolkit/ui/routeargs.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace corvalen::toolkit {

RouteArgs::RouteArgs(const NavigationState &state)
{
    for (auto it = state.queryParameters.begin(); it != state.queryParameters.end(); ++it)
        m_values.insert(it.key(), it.value());
    // An extra of another type leaves m_fromExtra at false, even when the query is empty.
    if (state.extra.metaType() != QMetaType::fromType<QVariantMap>())
        return;
    const QVariantMap extra = state.extra.toMap();
    // Runs after the query so that the extra wins: id=1 in the query and id 2 in the extra give 2.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m_values.insert(it.key(), it.value());
    // A value from the location's query may come from a link: only arguments that all came
    // with the extra count as the app's own.
    m_fromExtra = state.queryParameters.isEmpty();
}

RouteArgs::RouteArgs(QVariantMap values, bool fromExtra)
    : m_values(std::move(values))
    , m_fromExtra(fromExtra)
{}

bool RouteArgs::has(const QString &name) const
{
    const auto it = m_values.constFind(name);
    return it != m_values.constEnd() && it->isValid() && !it->isNull();
}

QString textForm(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    const int id = value.metaType().id();
    // Tested before the general conversion, because QVariant turns a one-item QStringList into the
    // bare item: a, not ["a"].
    if (id == QMetaType::QVariantMap || id == QMetaType::QVariantList ||
        id == QMetaType::QStringList || id == QMetaType::QVariantHash) {
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    }
    if (id == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromLatin1(value.typeName());
}

std::optional<QString> RouteArgs::text(const QString &name) const
{
    if (!has(name))
        return std::nullopt;
    return textForm(raw(name));
}

std::optional<qint64> RouteArgs::wholeNumber(const QString &name) const
{
    const auto t = text(name);
    if (!t)
        return std::nullopt;
    bool ok = false;
    // Spaces around the digits are dropped, so " 42 " gives 42; "4.5" or a number beyond 64 bits
    // clears ok.
    const qint64 n = t->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<QVariantMap> RouteArgs::map(const QString &name) const
{
    if (!has(name))
        return std::nullopt;
    const QVariant v = raw(name);
    // Query values are stored as QString, so an argument given there throws here.
    if (v.metaType() != QMetaType::fromType<QVariantMap>())
        throw RouteArgumentError(
            QStringLiteral("argument %1 is not a map").arg(name).toStdString());
    return v.toMap();
}

std::optional<QVariantList> RouteArgs::listOfMaps(const QString &name) const
{
    if (!has(name))
        return std::nullopt;
    const QVariant v = raw(name);
    if (v.metaType() != QMetaType::fromType<QVariantList>())
        throw RouteArgumentError(
            QStringLiteral("argument %1 is not a list").arg(name).toStdString());
    const QVariantList list = v.toList();
    for (const QVariant &item : list)
        if (item.metaType() != QMetaType::fromType<QVariantMap>())
            throw RouteArgumentError(QStringLiteral("argument %1 holds something other than maps")
                                         .arg(name)
                                         .toStdString());
    return list;
}

} // namespace corvalen::toolkit

#pragma once

#include <optional>
#include <stdexcept>

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "toolkit/ui/router.h"

namespace corvalen::toolkit {

// A route argument of a type the page cannot take; the route shows its not-found page.
class RouteArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one navigation: the location's query parameters, with the extra value's
// members over them when it is a map (a launch link's marker extra keeps the link's query).
// fromExtra() holds only when every argument came with the extra map, none from the query.
// Readers give std::nullopt for an absent argument and throw RouteArgumentError for one of
// the wrong type.
class RouteArgs {
public:
    explicit RouteArgs(const NavigationState &state);
    explicit RouteArgs(QVariantMap values, bool fromExtra = true);

    bool fromExtra() const { return m_fromExtra; }
    bool has(const QString &name) const;
    QVariant raw(const QString &name) const { return m_values.value(name); }
    const QVariantMap &values() const { return m_values; }

    // The argument's text form: texts, numbers and booleans as text; lists and maps as
    // compact JSON.
    std::optional<QString> text(const QString &name) const;
    // A whole number read from the text form; nullopt when absent or not a number.
    std::optional<qint64> wholeNumber(const QString &name) const;
    std::optional<QVariantMap> map(const QString &name) const;
    std::optional<QVariantList> listOfMaps(const QString &name) const;
    // A value of a registered type (callbacks, records); throws when another type is given.
    template <typename T> std::optional<T> value(const QString &name) const
    {
        if (!has(name))
            return std::nullopt;
        const QVariant v = raw(name);
        if (v.metaType() != QMetaType::fromType<T>())
            throw RouteArgumentError(
                QStringLiteral("argument %1 has the wrong type").arg(name).toStdString());
        return v.value<T>();
    }

private:
    QVariantMap m_values;
    bool m_fromExtra = false;
};

// The text form RouteArgs::text uses, for any value (null for an invalid or null one).
QString textForm(const QVariant &value);

} // namespace corvalen::toolkit

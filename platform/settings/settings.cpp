/*
 * Holds the values of one JSON object file in memory and answers typed lookups from them. The
 * constructor loads the file named in the environment; loadFrom() replaces everything held, and on
 * a failure leaves an empty object, so that lookups end in the caller's fallback. The typed
 * getters go through value() and treat a value of the wrong type like a missing one.
 */
#include "platform/settings/settings.h"

#include <cstdio>
#include <limits>

#include <QFile>

#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

Settings &Settings::instance()
{
    static Settings settings;
    return settings;
}

Settings::Settings()
{
    loadFrom(qEnvironmentVariable("CORVALEN_SETTINGS"));
}

void Settings::loadFrom(const QString &path)
{
    // Cleared before anything can fail, so a second load never mixes with values or an error from
    // the first.
    m_values = nlohmann::ordered_json::object();
    m_path = path;
    m_loadError.clear();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("settings file %1 cannot be read: %2; using the defaults")
                          .arg(path, file.errorString());
    } else {
        // One byte past the cap tells a file that is too long from one that just fits.
        const QByteArray bytes = file.read(kMaxSettingsFileBytes + 1);
        if (bytes.size() > kMaxSettingsFileBytes) {
            m_loadError =
                QStringLiteral("settings file %1 is larger than %2 bytes; using the defaults")
                    .arg(path)
                    .arg(kMaxSettingsFileBytes);
        } else if (auto parsed = toolkit::parseBoundedJson(
                       std::string_view(bytes.constData(), std::size_t(bytes.size())));
                   !parsed && parsed.refusal == toolkit::JsonRefusal::TooDeep) {
            m_loadError =
                QStringLiteral("settings file %1 nests deeper than %2 levels; using the defaults")
                    .arg(path)
                    .arg(toolkit::kMaxJsonDepth);
        } else if (!parsed || !parsed.value->is_object()) {
            // `parsed` from the branch above is still in scope here; this takes the other refusals
            // as well as valid JSON such as a list.
            m_loadError =
                QStringLiteral("settings file %1 is not a JSON object; using the defaults")
                    .arg(path);
        } else {
            m_values = std::move(*parsed.value);
        }
    }
    if (!m_loadError.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(m_loadError));
}

std::optional<nlohmann::ordered_json> Settings::value(const char *key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

QString Settings::string(const char *key, const QString &fallback) const
{
    const auto v = value(key);
    if (!v || !v->is_string())
        return fallback;
    return QString::fromStdString(v->get<std::string>());
}

QStringList Settings::stringList(const char *key, const QStringList &fallback) const
{
    const auto v = value(key);
    if (!v || !v->is_array())
        return fallback;
    QStringList out;
    // Items that are not text are skipped: ["a", 1, "b"] gives a and b, and a list with no text in
    // it gives an empty list, not the fallback.
    for (const auto &item : *v)
        if (item.is_string())
            out.append(QString::fromStdString(item.get<std::string>()));
    return out;
}

qint64 Settings::integer(const char *key, qint64 fallback) const
{
    const auto v = value(key);
    // Above the signed range the value is not the number it says.
    if (!v || !v->is_number_integer() ||
        (v->is_number_unsigned() &&
         v->get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
        return fallback;
    // 9223372036854775807 is returned as it is, 9223372036854775808 gives the fallback, and so
    // does 3.0, which the JSON library stores as a floating-point number.
    return v->get<qint64>();
}

bool Settings::boolean(const char *key, bool fallback) const
{
    const auto v = value(key);
    if (!v || !v->is_boolean())
        return fallback;
    return v->get<bool>();
}

void Settings::setForTesting(const char *key, nlohmann::ordered_json value)
{
    m_values[key] = std::move(value);
}

void Settings::clearForTesting()
{
    // The path and the load error stay as the last load left them.
    m_values = nlohmann::ordered_json::object();
}

} // namespace corvalen::platform

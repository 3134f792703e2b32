/*
 * Gives the record fuzz targets their common setup, input parsing and user checks, and defines the
 * language and switch functions of the app namespace. The language is one file-wide variable:
 * recordInput sets it from the first byte and currentLanguage returns it, so recordInput has to
 * run before the reader under test. The time zone is set once, before the first input.
 */
#include "fuzz/recordseams.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include <QString>

#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "toolkit/json/boundedjson.h"

namespace {
QString g_language = QStringLiteral("en");
}

namespace corvalen::app {

QString currentLanguage()
{
    return g_language;
}

// The switch rule of featureswitch.cpp, whose file also holds the configuration lookups.
bool isSwitchOn(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    // A string is taken raw, since dump would add quotes. The number 1 dumps as "1" and is on,
    // while 1.0 dumps as "1.0" and is off. The replace handler keeps invalid UTF-8 inside an array
    // or object from throwing.
    const QString text =
        value.is_string() ? QString::fromStdString(value.get_ref<const std::string &>())
                          : QString::fromStdString(value.dump(
                                -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    const QString lower = text.toLower();
    return lower == QLatin1String("true") || lower == QLatin1String("1") ||
           lower == QLatin1String("on");
}

} // namespace corvalen::app

namespace corvalen::fuzz {

void useRecordTimeZone()
{
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
}

std::optional<nlohmann::ordered_json> recordInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return std::nullopt;
    static const char *const languages[] = {"en", "cn", "zh_hans", "ja"};
    // A first byte of 5 gives index 1, "cn".
    g_language = QString::fromLatin1(languages[data[0] % 4]);
    auto parsed = toolkit::parseBoundedJson(
        std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
    return std::move(parsed.value);
}

void checkUserRecord(const nlohmann::ordered_json &input, const app::UserRecord &user)
{
    // Input that is not an object is exempt here, but still has to pass the checks below.
    if (input.is_object() && user.data != input)
        std::abort();
    if (user.deviceCount && *user.deviceCount != int(user.tokens.size()))
        std::abort();
    if (!(app::userFromStoredJson(app::userToJson(user)) == user))
        std::abort();
    if (!app::userRecordText(user).startsWith(QLatin1String("User { data: ")))
        std::abort();
}

} // namespace corvalen::fuzz

#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include <QDateTime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "app/foundation/userrecord.h"
#include "tests/support/qtprinters.h"

namespace corvalen::app {

inline void PrintTo(const UserRecord &user, std::ostream *os)
{
    *os << userToJson(user).dump();
}

inline void PrintTo(const AccessRecord &access, std::ostream *os)
{
    *os << accessText(access).toStdString() << " secondsLeft " << access.secondsLeft;
}

inline void PrintTo(const PlanPrice &plan, std::ostream *os)
{
    *os << planText(plan).toStdString() << " type "
        << plan.type.value_or(QStringLiteral("<none>")).toStdString();
}

inline void PrintTo(const NodeRecord &node, std::ostream *os)
{
    *os << nodeText(node).toStdString();
}

} // namespace corvalen::app

namespace corvalen::testing {

// Runs a test in a time zone of its choosing (a POSIX TZ text) and puts the old one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<std::string> m_old;
};

// The local time of a UTC "yyyy-MM-dd HH:mm:ss.zzz" text.
inline QDateTime utcTime(const char *text)
{
    QDateTime time =
        QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    time.setTimeSpec(Qt::UTC);
    return time.toLocalTime();
}

inline nlohmann::ordered_json json(const char *text)
{
    return nlohmann::ordered_json::parse(text);
}

// A UTF-8 literal as a text.
inline QString text(const char *s)
{
    return QString::fromUtf8(s);
}

// The name of a table row for the generated test names.
template <typename Row> std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    return info.param.name;
}

} // namespace corvalen::testing

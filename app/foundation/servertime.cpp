/*
 * Reads dates and times from text and writes them in the stored and local forms. readDateFields
 * matches the text and checks its parts, toDateTime turns them into an instant, and
 * withinStoredRange drops instants the stored form cannot hold. tryParseDate and parseServerTime
 * share this path and differ in the zone they assume when the text names none: local time for the
 * first, UTC for the second.
 */
#include "app/foundation/servertime.h"

#include <QRegularExpression>
#include <QTime>

#include "app/foundation/records_p.h"

namespace corvalen::app {

namespace {

// The written fields of a date-time; `offsetSeconds` is set when the text names a zone.
struct DateFields {
    QDate date;
    QTime time;
    std::optional<int> offsetSeconds;
};

const QRegularExpression &datePattern()
{
    // Groups 1 to 3 are the date, 4 to 7 the time with its fraction, 8 the whole zone, 9 to 11 its
    // sign, hours and minutes. The year takes as many digits as it can and gives them back:
    // "20250301" ends as 2025, 03, 01.
    static const QRegularExpression re(
        QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    return re;
}

int capturedInt(const QRegularExpressionMatch &m, int group)
{
    return m.capturedView(group).isEmpty() ? 0 : m.capturedView(group).toInt();
}

std::optional<DateFields> readDateFields(const QString &text)
{
    const QRegularExpressionMatch m = datePattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    DateFields fields;
    fields.date = QDate(m.capturedView(1).toInt(), capturedInt(m, 2), capturedInt(m, 3));
    // Only the milliseconds are kept: QDateTime holds no finer time.
    const int millis = m.captured(7).left(3).leftJustified(3, u'0').toInt();
    // Parts left out count as 0, so a bare date means midnight. The fraction was cut or padded to
    // three digits: "5" gives 500 ms, "123456" gives 123.
    fields.time = QTime(capturedInt(m, 4), capturedInt(m, 5), capturedInt(m, 6), millis);
    if (!fields.date.isValid() || !fields.time.isValid())
        return std::nullopt;
    if (m.capturedLength(8) > 0) {
        const int hours = capturedInt(m, 10);
        const int minutes = capturedInt(m, 11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, stored as -19800. "Z" has no sign or digits
        // and gives 0, which still differs from an unset offset.
        const int offset = hours * 3600 + minutes * 60;
        fields.offsetSeconds = m.capturedView(9) == u"-" ? -offset : offset;
    }
    return fields;
}

// Years before 1 or after 9999 have no four-digit stored form (and QDate counts no year 0),
// so such instants are not dates for us.
std::optional<QDateTime> withinStoredRange(const QDateTime &time)
{
    if (!time.isValid())
        return std::nullopt;
    // The year is checked in UTC, as storedTimeText writes it: 9999-12-31 23:30 at -01:00 falls in
    // the year 10000 and is refused.
    const int year = time.toUTC().date().year();
    if (year < 1 || year > 9999)
        return std::nullopt;
    return time;
}

std::optional<QDateTime> toDateTime(const DateFields &fields, bool zonelessIsUtc)
{
    if (fields.offsetSeconds) {
        const QDateTime written(fields.date, fields.time, Qt::UTC);
        // UTC is the written time minus its offset: 09:30 at +01:00 becomes 08:30.
        return withinStoredRange(written.addSecs(-*fields.offsetSeconds));
    }
    const Qt::TimeSpec spec = zonelessIsUtc ? Qt::UTC : Qt::LocalTime;
    return withinStoredRange(QDateTime(fields.date, fields.time, spec));
}

} // namespace

std::optional<QDateTime> tryParseDate(const QString &text)
{
    const auto fields = readDateFields(text);
    if (!fields)
        return std::nullopt;
    return toDateTime(*fields, false);
}

std::optional<QDateTime> parseServerTime(const nlohmann::ordered_json &value)
{
    if (value.is_null() || value.is_discarded())
        return std::nullopt;
    const auto fields = readDateFields(detail::textOf(value));
    if (!fields)
        return std::nullopt;
    const auto time = toDateTime(*fields, true);
    if (!time)
        return std::nullopt;
    return time->toLocalTime();
}

QString storedTimeText(const QDateTime &time)
{
    // The conversion must come first, since the "Z" is appended as plain text whatever zone `time`
    // had.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString localTimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace corvalen::app

#include "app/foundation/applog.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/analytics/variantjson.h"

namespace corvalen::app {

namespace {

constexpr int kRuleLength = 119;

std::optional<QString> defaultAppSupportLookup()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return std::nullopt;
    return dir;
}

struct LogState {
    std::optional<QString> (*lookup)() = &defaultAppSupportLookup;
    std::optional<QString> supportDir;
    std::shared_ptr<LogFile> file;
    std::unique_ptr<AppLogger> prod;
    std::unique_ptr<AppLogger> debug;
};

LogState &state()
{
    static LogState s;
    return s;
}

QString rule(QChar corner, QChar line)
{
    return corner + QString(kRuleLength, line);
}

QString sinceText(std::chrono::microseconds since)
{
    using namespace std::chrono;
    const auto h = duration_cast<hours>(since);
    const auto m = duration_cast<minutes>(since - h);
    const auto s = duration_cast<seconds>(since - h - m);
    const auto us = since - h - m - s;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h.count())
        .arg(m.count(), 2, 10, QLatin1Char('0'))
        .arg(s.count(), 2, 10, QLatin1Char('0'))
        .arg(static_cast<qint64>(us.count()), 6, 10, QLatin1Char('0'));
}

QString messageText(const QVariant &message)
{
    const int type = message.metaType().id();
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantList
        || type == QMetaType::QVariantHash || type == QMetaType::QStringList)
        return QString::fromStdString(platform::variantToJson(redactSecrets(message)).dump(2));
    if (!message.isValid())
        return QStringLiteral("null");
    return redactSecrets(message.toString());
}

} // namespace

bool isDevelopmentBuild()
{
#ifdef CORVALEN_DEVELOPMENT_BUILD
    return true;
#else
    return false;
#endif
}

QString formatLogEntry(const QVariant &message, QTime localTime, std::chrono::microseconds sinceOpened)
{
    QString out;
    out += rule(u'┌', u'─') + u'\n';
    out += u"│ " + localTime.toString(QStringLiteral("HH:mm:ss.zzz")) + u" (+" + sinceText(sinceOpened)
         + u")\n";
    out += rule(u'├', u'┄') + u'\n';
    const QStringList lines = messageText(message).split(u'\n');
    for (const QString &line : lines)
        out += u"│ 🐛 " + line + u'\n';
    out += rule(u'└', u'─') + u'\n';
    return out;
}

LogFile::LogFile(QString path)
    : m_path(std::move(path))
    , m_file(m_path)
{
    // Each launch starts a new file.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qWarning("cannot open the log file %s: %s", qPrintable(m_path), qPrintable(m_file.errorString()));
    m_sinceOpened.start();
}

void LogFile::write(const QVariant &message)
{
    if (!m_file.isOpen())
        return;
    const auto since = std::chrono::microseconds(m_sinceOpened.nsecsElapsed() / 1000);
    m_file.write(formatLogEntry(message, QTime::currentTime(), since).toUtf8());
    m_file.flush();
}

AppLogger::AppLogger(LogFilter filter, std::shared_ptr<LogFile> file, bool developmentBuild)
    : m_filter(filter)
    , m_file(std::move(file))
    , m_developmentBuild(developmentBuild)
{
}

bool AppLogger::passes() const
{
    return m_filter == LogFilter::Production || m_developmentBuild;
}

void AppLogger::log(const QVariant &message)
{
    if (m_file && passes())
        m_file->write(message);
}

std::optional<QString> lookUpAppSupportDir()
{
    return state().lookup();
}

void setAppSupportDirLookupForTesting(std::optional<QString> (*lookup)())
{
    state().lookup = lookup ? lookup : &defaultAppSupportLookup;
}

std::optional<QString> appSupportDir()
{
    return state().supportDir;
}

void setAppSupportDir(std::optional<QString> dir)
{
    state().supportDir = std::move(dir);
}

QString appLogDir()
{
    // Without a support folder the log must still land somewhere writable, not in "/".
    const auto dir = state().supportDir;
    return dir && !dir->isEmpty() ? *dir : QDir::tempPath();
}

QString appLogFile()
{
    return appLogDir() + QStringLiteral("/logs.txt");
}

void createAppLoggers()
{
    LogState &s = state();
    if (!s.file)
        s.file = std::make_shared<LogFile>(appLogFile());
    if (!s.prod)
        s.prod = std::make_unique<AppLogger>(LogFilter::Production, s.file);
    if (!s.debug)
        s.debug = std::make_unique<AppLogger>(LogFilter::Development, s.file);
}

bool appLoggersCreated()
{
    return state().prod && state().debug;
}

void resetAppLoggersForTesting()
{
    LogState &s = state();
    s.prod.reset();
    s.debug.reset();
    s.file.reset();
}

void prodLog(const QString &message)
{
    prodLog(QVariant(message));
}

void prodLog(const QVariant &message)
{
    if (auto &logger = state().prod)
        logger->log(message);
}

void debugLog(const QString &message)
{
    debugLog(QVariant(message));
}

void debugLog(const QVariant &message)
{
    if (auto &logger = state().debug)
        logger->log(message);
}

// ---- redaction ----------------------------------------------------------------------

namespace {

// Names whose values are secret. Word-bounded, so "lang_code" or "countryCode" stay.
const QString kSecretNames = QStringLiteral(
    "[A-Za-z0-9_-]*(?:token|password|passwd|secret)s?|pwd|pass|verify_?code|verification_?code"
    "|sms_?code|email_?code|captcha|authorization|salt|signing_salt"
    "|(?:storage|api|private|secret|access)_?key");

const QRegularExpression &keyValuePattern()
{
    static const QRegularExpression re(
        QStringLiteral("(?<![A-Za-z0-9_])([\"']?(?:%1)[\"']?\\s*[:=]\\s*)"
                       "(?!null\\b)(\"(?:[^\"\\\\]|\\\\.)*\"|'[^']*'|[^\\s&,;)}\\]\"']+)")
            .arg(kSecretNames),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A bare "code" names an error code in our own maps and events, but a verification code in
// an address's query.
const QRegularExpression &queryCodePattern()
{
    static const QRegularExpression re(QStringLiteral("([?&]code=)[^&#\\s\"']+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &secretKeyPattern()
{
    static const QRegularExpression re(QStringLiteral("^(?:%1)$").arg(kSecretNames),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &bearerPattern()
{
    static const QRegularExpression re(QStringLiteral("\\b(Bearer|Basic)\\s+[^\\s\"',;]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The text form of a user record carries its token, contacts and devices: drop all of it.
const QRegularExpression &userRecordPattern()
{
    static const QRegularExpression re(QStringLiteral("\\bUserRecord\\s*[({].*[)}]"));
    return re;
}

const QString kRedacted = QStringLiteral("***");

} // namespace

bool isSecretKey(const QString &key)
{
    return secretKeyPattern().match(key).hasMatch();
}

QString redactSecrets(const QString &text)
{
    // Most entries are short markers: skip the patterns when none of them can match.
    const bool hasSeparator = text.contains(u':') || text.contains(u'=');
    const bool hasScheme = text.contains(QLatin1String("bearer"), Qt::CaseInsensitive)
                        || text.contains(QLatin1String("basic"), Qt::CaseInsensitive);
    const bool hasUserRecord = text.contains(QLatin1String("UserRecord"));
    if (!hasSeparator && !hasScheme && !hasUserRecord)
        return text;
    QString out = text;
    if (hasUserRecord)
        out.replace(userRecordPattern(), QStringLiteral("UserRecord(***)"));
    if (hasScheme)
        out.replace(bearerPattern(), QStringLiteral("\\1 ***"));
    if (!hasSeparator)
        return out;
    if (out.contains(QLatin1String("code="), Qt::CaseInsensitive))
        out.replace(queryCodePattern(), QStringLiteral("\\1***"));

    QString result;
    result.reserve(out.size());
    qsizetype last = 0;
    auto it = keyValuePattern().globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        result += QStringView(out).mid(last, m.capturedStart(2) - last);
        const QString value = m.captured(2);
        const QChar quote = value.front();
        if (quote == u'"' || quote == u'\'')
            result += quote + kRedacted + quote;
        else
            result += kRedacted;
        last = m.capturedEnd(2);
    }
    if (last == 0)
        return out;
    result += QStringView(out).mid(last);
    return result;
}

QVariant redactSecrets(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return redactSecrets(value.toString());
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = isSecretKey(it.key()) && !it.value().isNull() ? QVariant(kRedacted)
                                                                       : redactSecrets(it.value());
        return map;
    }
    case QMetaType::QVariantHash: {
        QVariantHash map = value.toHash();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = isSecretKey(it.key()) && !it.value().isNull() ? QVariant(kRedacted)
                                                                       : redactSecrets(it.value());
        return map;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = redactSecrets(item);
        return list;
    }
    default:
        return value;
    }
}

} // namespace corvalen::app

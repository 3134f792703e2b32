/*
 * Writes boxed log entries to one file per launch and removes secrets from texts and variants.
 * prodLog and debugLog hand a message to their AppLogger, which checks its filter and passes it to
 * the shared LogFile; formatting redacts it on the way. All state sits in one LogState.
 * createAppLoggers must run first, or entries are dropped, and the support folder must be set
 * before that, because the file's path is fixed when it is opened. The redaction half also serves
 * callers outside the log, such as the analytics service.
 */
#include "app/foundation/applog.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/analytics/variantjson.h"
#include "platform/appframework/privatedir.h"
#include "platform/appframework/privatestream.h"

namespace corvalen::app {

namespace {

// With its corner character a rule is 120 characters wide.
constexpr int kRuleLength = 119;

// A folder that cannot be made private counts as no folder at all, so the caller gets nullopt
// instead of a path others might read.
std::optional<QString> defaultAppSupportLookup()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return std::nullopt;
    // The logs and the analytics file live here: nobody else may look in. The folders on
    // the way are made 0700 as well, whatever the umask.
    if (const QString error = platform::detail::makePrivateDirs(dir); !error.isEmpty()) {
        qWarning("no private application-support folder: %s", qPrintable(error));
        return std::nullopt;
    }
    return dir;
}

// Both loggers share one LogFile, so their entries land in a single file in the order they were
// written. supportDir stays empty until setAppSupportDir is called; looking the folder up does not
// store it.
struct LogState {
    std::optional<QString> (*lookup)() = &defaultAppSupportLookup;
    std::optional<QString> supportDir;
    // Made on first need when there is no support folder; the same for the whole run.
    std::optional<QString> fallbackDir;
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

// Takes off hours, minutes and seconds in turn, leaving the microseconds. 3,725,000,042
// microseconds give "1:02:05.000042". Hours are not padded and do not wrap at 24.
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

// Maps and lists are redacted as variants before they become JSON, so that secrets are found by
// their keys at each level. The indented JSON spans several lines, which formatLogEntry splits
// again. Other values are redacted in their text form.
QString messageText(const QVariant &message)
{
    const int type = message.metaType().id();
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantList ||
        type == QMetaType::QVariantHash || type == QMetaType::QStringList)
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

QString formatLogEntry(const QVariant &message, QTime localTime,
                       std::chrono::microseconds sinceOpened)
{
    QString out;
    out += rule(u'┌', u'─') + u'\n';
    out += u"│ " + localTime.toString(QStringLiteral("HH:mm:ss.zzz")) + u" (+" +
           sinceText(sinceOpened) + u")\n";
    out += rule(u'├', u'┄') + u'\n';
    // Each line gets its own side bar, so a multi-line message stays inside the box. An empty
    // message still gives one empty line.
    const QStringList lines = messageText(message).split(u'\n');
    for (const QString &line : lines)
        out += u"│ 🐛 " + line + u'\n';
    out += rule(u'└', u'─') + u'\n';
    return out;
}

// No failure here is fatal: the file just stays closed and write() then drops each entry. The
// clock starts first, so the "+" times count from the creation of this object.
LogFile::LogFile(QString path)
    : m_path(std::move(path))
{
    m_sinceOpened.start();
    if (m_path.isEmpty()) {
        qWarning("no private folder for the log file: log entries are dropped");
        return;
    }
    // Each launch starts a new file.
    QString error;
    const int fd = platform::detail::openPrivateStream(
        m_path, platform::detail::PrivateStreamMode::Truncate, &error);
    if (fd < 0) {
        qWarning("log file not opened: %s", qPrintable(error));
        return;
    }
    // AutoCloseHandle passes ownership of the descriptor to m_file, which closes it; nothing else
    // here may close it.
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        qWarning("cannot open the log file %s: %s", qPrintable(m_path),
                 qPrintable(m_file.errorString()));
}

void LogFile::write(const QVariant &message)
{
    if (!m_file.isOpen())
        return;
    const auto since = std::chrono::microseconds(m_sinceOpened.nsecsElapsed() / 1000);
    m_file.write(formatLogEntry(message, QTime::currentTime(), since).toUtf8());
    // Flushed after each entry so that the last lines before a crash are not lost in the buffer.
    m_file.flush();
}

AppLogger::AppLogger(LogFilter filter, std::shared_ptr<LogFile> file, bool developmentBuild)
    : m_filter(filter)
    , m_file(std::move(file))
    , m_developmentBuild(developmentBuild)
{}

// Production entries pass in every build, Development entries only in a development build.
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
    // A null pointer restores the default lookup, so the stored pointer can always be called.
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

// The support folder wins as soon as it is set, even if a fallback was made earlier. A LogFile
// already open keeps its old path.
QString appLogDir()
{
    if (const auto dir = state().supportDir)
        return *dir;
    // Not the shared temporary folder itself, where others could read the log or plant
    // links: a fresh folder in it that only this user can enter.
    if (!state().fallbackDir) {
        QString error;
        // A failed attempt is remembered too, as an empty path, so it is neither repeated nor
        // warned about again. Callers must therefore expect an empty result.
        state().fallbackDir =
            platform::detail::makePrivateTempDir(QStringLiteral("corvalen-logs"), &error);
        if (state().fallbackDir->isEmpty())
            qWarning("no private folder for the log file: %s", qPrintable(error));
    }
    return *state().fallbackDir;
}

QString appLogFile()
{
    const QString dir = appLogDir();
    // Without this check an empty folder would give "/logs.txt", a file in the root of the file
    // system.
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/logs.txt");
}

// Creates only what is missing, so repeated calls are harmless, but the build flag of the first
// call stays in force.
void createAppLoggers(bool developmentBuild)
{
    LogState &s = state();
    // One object must serve both loggers: opening the path a second time would truncate what is
    // already written.
    if (!s.file)
        s.file = std::make_shared<LogFile>(appLogFile());
    if (!s.prod)
        s.prod = std::make_unique<AppLogger>(LogFilter::Production, s.file, developmentBuild);
    if (!s.debug)
        s.debug = std::make_unique<AppLogger>(LogFilter::Development, s.file, developmentBuild);
}

bool appLoggersCreated()
{
    return state().prod && state().debug;
}

// Dropping the file lets the next createAppLoggers open a new one. The support folder and the
// lookup are kept and need their own reset.
void resetAppLoggersForTesting()
{
    LogState &s = state();
    s.prod.reset();
    s.debug.reset();
    s.file.reset();
    s.fallbackDir.reset();
}

void prodLog(const QString &message)
{
    prodLog(QVariant(message));
}

void prodLog(const QVariant &message)
{
    // Before createAppLoggers has run there is no logger, and the entry is silently lost.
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
    "|sms_?code|email_?code|captcha|[A-Za-z0-9_]*verification_?image|authorization|salt|signing_"
    "salt"
    "|(?:storage|api|private|secret|access)_?key");

// Group 1 is the name with its separator and is kept; group 2 is the value to replace. The
// look-behind stops a name from starting inside a word, so "bypass=1" stays, while the open prefix
// of the first alternative still catches "auth_token=abc". A bare value ends at white space, a
// quote, a closing bracket or one of "&,;". A null stays readable, as it gives nothing away.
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
    // The value runs up to the next "&", "#", quote or space: "?code=1234&x=1" becomes
    // "?code=***&x=1".
    static const QRegularExpression re(QStringLiteral("([?&]code=)[^&#\\s\"']+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A bare "code" beside the account's own fields is the verification code of an account
// request body; elsewhere it is an error code.
const QString kLogAccountFieldNames =
    QStringLiteral("name|email|phone|username|original_username|password|new_password");

// Used only to test whether such a field is present. The look-behind keeps "host_name:" from
// counting as "name:".
const QRegularExpression &logAccountFieldPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(?<![A-Za-z0-9_])[\"']?(?:%1)[\"']?\\s*[:=]").arg(kLogAccountFieldNames),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Has the same two groups as keyValuePattern, because logRedactKeyValues works on group 2 of
// either. The look-behind leaves "error_code" alone.
const QRegularExpression &logAccountCodePattern()
{
    static const QRegularExpression re(
        QStringLiteral("(?<![A-Za-z0-9_])([\"']?code[\"']?\\s*[:=]\\s*)"
                       "(?!null\\b)(\"(?:[^\"\\\\]|\\\\.)*\"|'[^']*'|[^\\s&,;)}\\]\"']+)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Map keys are checked by hand, not with the patterns above: the app's first events check
// their keys before its first screen, and building a pattern costs more than the checks.
bool logIsAccountFieldKey(const QString &key)
{
    static const QStringList names = kLogAccountFieldNames.split(u'|');
    return names.contains(key, Qt::CaseInsensitive);
}

// Knows lower-case letters only, so keys must be lowered first. `dash` mirrors the pattern: a dash
// may occur before the token and password words, but not before the verification image.
bool isKeyCharacter(QChar c, bool dash)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || (dash && c == u'-');
}

// Whether `key` (lower case) is a run of key characters ending in one of `words`.
bool endsInWord(QStringView key, std::initializer_list<QLatin1String> words, bool dash)
{
    for (const QChar c : key)
        if (!isKeyCharacter(c, dash))
            return false;
    return std::any_of(words.begin(), words.end(),
                       [key](QLatin1String word) { return key.endsWith(word); });
}

// The names of kSecretNames, written out.
bool isSecretName(const QString &key)
{
    // This list and the word checks below must be kept in step with kSecretNames, or the same name
    // would be hidden in a text but shown in a map, or the other way round.
    static const QStringList exact = {
        QStringLiteral("pwd"),
        QStringLiteral("pass"),
        QStringLiteral("verify_code"),
        QStringLiteral("verifycode"),
        QStringLiteral("verification_code"),
        QStringLiteral("verificationcode"),
        QStringLiteral("sms_code"),
        QStringLiteral("smscode"),
        QStringLiteral("email_code"),
        QStringLiteral("emailcode"),
        QStringLiteral("captcha"),
        QStringLiteral("authorization"),
        QStringLiteral("salt"),
        QStringLiteral("signing_salt"),
        QStringLiteral("storage_key"),
        QStringLiteral("storagekey"),
        QStringLiteral("api_key"),
        QStringLiteral("apikey"),
        QStringLiteral("private_key"),
        QStringLiteral("privatekey"),
        QStringLiteral("secret_key"),
        QStringLiteral("secretkey"),
        QStringLiteral("access_key"),
        QStringLiteral("accesskey"),
    };
    const QString lower = key.toLower();
    if (exact.contains(lower))
        return true;
    const std::initializer_list<QLatin1String> secretWords = {
        QLatin1String("token"), QLatin1String("password"), QLatin1String("passwd"),
        QLatin1String("secret")};
    const QStringView whole(lower);
    // The second test drops a plural "s": "refresh-tokens" is checked as "refresh-token". Since
    // the word must end the key, "token_count" does not match.
    if (endsInWord(whole, secretWords, true) ||
        (whole.endsWith(u's') && endsInWord(whole.chopped(1), secretWords, true)))
        return true;
    return endsInWord(
        whole, {QLatin1String("verification_image"), QLatin1String("verificationimage")}, false);
}

// The scheme word is captured so that it can stay in the text; only what follows it is replaced.
const QRegularExpression &bearerPattern()
{
    static const QRegularExpression re(QStringLiteral("\\b(Bearer|Basic)\\s+[^\\s\"',;]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The text forms of a user record ("User { data: ... }", "UserRecord(...)") carry its
// token, contacts and devices: all of it goes.
const QRegularExpression &userRecordPattern()
{
    // Group 1 ends exactly on the opening bracket; redactUserRecords depends on that to find the
    // block.
    static const QRegularExpression re(QStringLiteral("\\b(User\\s*\\{|UserRecord\\s*[({])"));
    return re;
}

// Returns a null character for anything but an opening bracket, which callers use as the test for
// one.
QChar closerOf(QChar opener)
{
    switch (opener.unicode()) {
    case u'{':
        return u'}';
    case u'[':
        return u']';
    case u'(':
        return u')';
    default:
        return {};
    }
}

// The end (one past the closing bracket) of the bracketed block opened at `start`, quotes
// skipped; the text's end when the block never closes, so that an unbalanced block is cut
// whole rather than leaked.
qsizetype blockEnd(QStringView text, qsizetype start)
{
    // text[start] must be an opening bracket. The stack holds the closers still awaited, so
    // brackets may nest, and a closer that does not fit the innermost one is ignored. For
    // "(a[1])b" and start 0 the result is 6, the index of "b". An apostrophe counts as a quote
    // too, so a lone one inside the block makes the cut run to the end of the text.
    std::vector<QChar> open{closerOf(text[start])};
    QChar quote;
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            // Inside quotes a backslash hides the next character, so an escaped quote does not end
            // the string.
            if (c == u'\\')
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (const QChar closer = closerOf(c); !closer.isNull()) {
            open.push_back(closer);
        } else if (c == open.back()) {
            open.pop_back();
            if (open.empty())
                return i + 1;
        }
    }
    return text.size();
}

// "User { id: 5 } ok" becomes "User {***} ok". Each search resumes after the block just cut, so a
// record nested in another disappears with it and is not matched again.
QString redactUserRecords(const QString &text)
{
    QString out;
    qsizetype last = 0;
    for (auto m = userRecordPattern().match(text); m.hasMatch();
         m = userRecordPattern().match(text, last)) {
        const qsizetype opener = m.capturedEnd(1) - 1;
        out += QStringView(text).mid(last, opener - last);
        out += text[opener] + QStringLiteral("***") + closerOf(text[opener]);
        last = blockEnd(text, opener);
    }
    out += QStringView(text).mid(last);
    return out;
}

const QString kRedacted = QStringLiteral("***");

// Declared ahead because redactSecrets calls it before its body appears.
QString logRedactKeyValues(const QString &out, const QRegularExpression &pattern);

} // namespace

bool isSecretKey(const QString &key)
{
    return isSecretName(key);
}

QString redactSecrets(const QString &text)
{
    // Most entries are short markers: skip the patterns when none of them can match.
    const bool hasSeparator = text.contains(u':') || text.contains(u'=');
    const bool hasScheme = text.contains(QLatin1String("bearer"), Qt::CaseInsensitive) ||
                           text.contains(QLatin1String("basic"), Qt::CaseInsensitive);
    // Case matters here as it does in userRecordPattern, so a lower-case "user" does not trigger
    // the search.
    const bool hasUserRecord = text.contains(QLatin1String("User"));
    if (!hasSeparator && !hasScheme && !hasUserRecord)
        return text;
    QString out = text;
    if (hasUserRecord)
        out = redactUserRecords(out);
    // Must come before the key/value step. That step takes only "Bearer" as the value of
    // "Authorization: Bearer abc" and would leave "abc" standing; in this order the token is
    // already gone.
    if (hasScheme)
        out.replace(bearerPattern(), QStringLiteral("\\1 ***"));
    // The remaining patterns all need ":" or "=".
    if (!hasSeparator)
        return out;
    if (out.contains(QLatin1String("code="), Qt::CaseInsensitive))
        out.replace(queryCodePattern(), QStringLiteral("\\1***"));

    out = logRedactKeyValues(out, keyValuePattern());
    // Values are replaced but names kept, so a field such as "password" still marks an account
    // body after the step above. In {"email":"a","code":"1234"} the code becomes "***"; in
    // {"error":"x","code":404} it stays.
    if (out.contains(QLatin1String("code"), Qt::CaseInsensitive) &&
        logAccountFieldPattern().match(out).hasMatch())
        out = logRedactKeyValues(out, logAccountCodePattern());
    return out;
}

namespace {

// Searches again from `last` instead of using a global match, because a nested value can end far
// beyond what the pattern matched. "token: {a: 1}, x: 2" becomes "token: {***}, x: 2". Quotes are
// kept around the stars, so quoted JSON values stay quoted.
QString logRedactKeyValues(const QString &out, const QRegularExpression &pattern)
{
    QString result;
    result.reserve(out.size());
    qsizetype last = 0;
    for (auto m = pattern.match(out); m.hasMatch(); m = pattern.match(out, last)) {
        const qsizetype start = m.capturedStart(2);
        result += QStringView(out).mid(last, start - last);
        const QChar first = out[start];
        if (first == u'"' || first == u'\'') {
            result += first + kRedacted + first;
            last = m.capturedEnd(2);
        } else if (const QChar closer = closerOf(first); !closer.isNull()) {
            // A nested value goes as one block: its inside may hold the secret itself.
            result += first + kRedacted + closer;
            last = blockEnd(out, start);
        } else {
            result += kRedacted;
            last = m.capturedEnd(2);
        }
    }
    // Each match moves `last` beyond its value, so zero means nothing was found and the text
    // returns unchanged.
    if (last == 0)
        return out;
    result += QStringView(out).mid(last);
    return result;
}

// A map with the account's own fields is an account request body: its "code" is secret.
bool logIsSecretKeyIn(const QString &key, bool accountBody)
{
    return isSecretKey(key) ||
           (accountBody && key.compare(QLatin1String("code"), Qt::CaseInsensitive) == 0);
}

template <typename Map> bool logHasAccountField(const Map &map)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        if (logIsAccountFieldKey(it.key()))
            return true;
    return false;
}

} // namespace

// Walks maps, hashes and lists recursively. Under a secret key any non-null value, even a whole
// nested map, is replaced by "***"; a null stays null, so absence remains visible. Values that are
// neither text nor container pass unchanged, so a number is hidden only through its key.
QVariant redactSecrets(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return redactSecrets(value.toString());
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        // Decided separately for each map: {"phone": "1", "code": 42} hides the code, but a map
        // nested inside it needs an account field of its own.
        const bool accountBody = logHasAccountField(map);
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = logIsSecretKeyIn(it.key(), accountBody) && !it.value().isNull()
                             ? QVariant(kRedacted)
                             : redactSecrets(it.value());
        return map;
    }
    case QMetaType::QVariantHash: {
        QVariantHash map = value.toHash();
        const bool accountBody = logHasAccountField(map);
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = logIsSecretKeyIn(it.key(), accountBody) && !it.value().isNull()
                             ? QVariant(kRedacted)
                             : redactSecrets(it.value());
        return map;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // A QStringList comes back as a QVariantList, so callers must not rely on the original
        // list type.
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

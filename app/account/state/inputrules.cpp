#include "app/account/state/inputrules.h"

#include <optional>

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include "app/foundation/remoteconfig.h"

Q_LOGGING_CATEGORY(lcInputRules, "corvalen.account.inputrules")

namespace corvalen::app {

namespace {

// Patterns come from the configuration and change rarely; a few distinct texts at most.
constexpr qsizetype kInputRuleCacheLimit = 32;

QRegularExpression compileInputRule(const QString &pattern)
{
    static QHash<QString, QRegularExpression> cache;
    if (const auto it = cache.constFind(pattern); it != cache.cend())
        return *it;
    QRegularExpression re(javaScriptPatternDialect(pattern));
    re.optimize();
    if (cache.size() >= kInputRuleCacheLimit)
        cache.clear();
    cache.insert(pattern, re);
    return re;
}

// The configured pattern of `key` (absent or null: the default); a pattern that does not
// compile counts as the default. An empty pattern comes back invalid-free but empty.
QRegularExpression inputRulePattern(const QString &key, const char *fallback, bool *off)
{
    const QString builtIn = QString::fromLatin1(fallback);
    const QString configured = RemoteConfig::shared().value(key, builtIn);
    *off = configured.isEmpty();
    if (*off)
        return {};
    QRegularExpression re = compileInputRule(configured);
    if (re.isValid())
        return re;
    static QSet<QString> reported;
    if (!reported.contains(configured)) {
        reported.insert(configured);
        qCWarning(lcInputRules, "configured %s does not compile (%s); the built-in pattern is used",
                  qPrintable(key), qPrintable(re.errorString()));
    }
    return compileInputRule(builtIn);
}

bool inputRuleMatches(const QString &key, const char *fallback, const QString &text)
{
    if (text.isEmpty())
        return false;
    bool off = false;
    const QRegularExpression re = inputRulePattern(key, fallback, &off);
    return !off && re.match(text).hasMatch();
}

// What JavaScript's \s matches beyond PCRE's (which without Unicode properties knows only
// the ASCII white space): the other Unicode space separators, the line and paragraph
// separators and the byte-order mark.
constexpr char kJavaScriptSpaces[] =
    "\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}";

QString javaScriptSpaceSet()
{
    return QStringLiteral("\\s") + QLatin1String(kJavaScriptSpaces);
}

// JavaScript's "." takes any character but the line terminators "\n", "\r", U+2028 and
// U+2029; PCRE's leaves out "\n" alone.
constexpr char kJavaScriptDot[] = "[^\\n\\r\\x{2028}\\x{2029}]";

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The code unit that four hexadecimal digits at `at` name.
std::optional<char16_t> hexUnitAt(const QString &pattern, qsizetype at)
{
    if (at + 4 > pattern.size())
        return std::nullopt;
    char16_t unit = 0;
    for (qsizetype k = at; k < at + 4; ++k) {
        const int digit = hexDigitValue(pattern.at(k));
        if (digit < 0)
            return std::nullopt;
        unit = char16_t(unit * 16 + digit);
    }
    return unit;
}

// A "\u" escape, from its "u" at `i`: four hexadecimal digits name one UTF-16 code unit,
// and a high and a low surrogate written one after the other name their character; any
// other "\u" is the letter u, as JavaScript reads patterns without the "u" flag. `i` is
// left on the escape's last character.
QString javaScriptUnitEscape(const QString &pattern, qsizetype &i)
{
    const std::optional<char16_t> unit = hexUnitAt(pattern, i + 1);
    if (!unit)
        return QStringLiteral("u");
    char32_t code = *unit;
    i += 4;
    if (QChar::isHighSurrogate(*unit) && i + 2 < pattern.size() && pattern.at(i + 1) == u'\\' &&
        pattern.at(i + 2) == u'u') {
        const std::optional<char16_t> low = hexUnitAt(pattern, i + 3);
        if (low && QChar::isLowSurrogate(*low)) {
            code = QChar::surrogateToUcs4(*unit, *low);
            i += 6;
        }
    }
    // A lone surrogate stays as written, and the engine refuses it: no valid text holds one.
    return QStringLiteral("\\x{%1}").arg(uint(code), 0, 16);
}

// One character class, from its "[" (at `i`) to its closing "]"; `i` is left on the "]".
// \s takes the JavaScript spaces in; a class holding \S becomes an alternation, since a
// class cannot hold the complement of a set.
QString javaScriptClass(const QString &pattern, qsizetype &i)
{
    QString members;
    bool negated = false;
    bool complement = false;
    qsizetype j = i + 1;
    if (j < pattern.size() && pattern.at(j) == u'^') {
        negated = true;
        ++j;
    }
    for (; j < pattern.size(); ++j) {
        const QChar c = pattern.at(j);
        if (c == u'\\' && j + 1 < pattern.size()) {
            const QChar next = pattern.at(++j);
            if (next == u's')
                members += javaScriptSpaceSet();
            else if (next == u'S')
                complement = true;
            else if (next == u'u')
                members += javaScriptUnitEscape(pattern, j);
            else
                members += c + QString(next);
            continue;
        }
        if (c == u']')
            break;
        members += c;
    }
    if (j >= pattern.size()) {
        // No closing bracket: left as written, for the engine to refuse.
        const QString rest = pattern.mid(i);
        i = pattern.size() - 1;
        return rest;
    }
    i = j;
    if (!complement)
        return QLatin1Char('[') + (negated ? QStringLiteral("^") : QString()) + members +
               QLatin1Char(']');
    const QString nonSpace = QStringLiteral("[^") + javaScriptSpaceSet() + QLatin1Char(']');
    const QString listed =
        members.isEmpty() ? QString() : QLatin1Char('[') + members + QLatin1Char(']');
    if (!negated)
        return listed.isEmpty() ? nonSpace
                                : QStringLiteral("(?:") + listed + QLatin1Char('|') + nonSpace +
                                      QLatin1Char(')');
    // Neither a listed character nor a non-space: a space that is not listed.
    const QString space = QLatin1Char('[') + javaScriptSpaceSet() + QLatin1Char(']');
    return listed.isEmpty()
               ? space
               : QStringLiteral("(?:(?!") + listed + QLatin1Char(')') + space + QLatin1Char(')');
}

} // namespace

QString javaScriptPatternDialect(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() + 4);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(++i);
            if (next == u's')
                out += QLatin1Char('[') + javaScriptSpaceSet() + QLatin1Char(']');
            else if (next == u'S')
                out += QStringLiteral("[^") + javaScriptSpaceSet() + QLatin1Char(']');
            else if (next == u'u')
                out += javaScriptUnitEscape(pattern, i);
            else
                out += c + QString(next);
            continue;
        }
        if (c == u'[') {
            out += javaScriptClass(pattern, i);
        } else if (c == u'$') {
            out += QLatin1String("\\z");
        } else if (c == u'.') {
            out += QLatin1String(kJavaScriptDot);
        } else {
            out += c;
        }
    }
    return out;
}

QStringList defaultEmailDomainSuggestions()
{
    return {QStringLiteral("@gmail.com"), QStringLiteral("@outlook.com"),
            QStringLiteral("@yahoo.com"), QStringLiteral("@icloud.com"),
            QStringLiteral("@hotmail.com")};
}

bool isInvalidInput(const QString &text)
{
    return inputRuleMatches(QStringLiteral("invalid_input_regex"), kDefaultInvalidInputPattern,
                            text);
}

bool isValidEmail(const QString &text)
{
    return inputRuleMatches(QStringLiteral("email_regex"), kDefaultEmailPattern, text);
}

bool isValidPhone(const QString &text)
{
    return inputRuleMatches(QStringLiteral("phone_regex"), kDefaultPhonePattern, text);
}

QString normalizePhone(const QString &text)
{
    if (text.isEmpty())
        return text;
    bool off = false;
    const QRegularExpression re = inputRulePattern(QStringLiteral("phone_formatting_regex"),
                                                   kDefaultPhoneFormattingPattern, &off);
    if (off)
        return text;
    QString out = text;
    return out.remove(re);
}

QString prependPhoneCode(const QString &text)
{
    const QString prefix = RemoteConfig::shared().value(QStringLiteral("phone_prepend"),
                                                        QString::fromLatin1(kDefaultPhonePrepend));
    return prefix + normalizePhone(text);
}

AccountClassification classifyAccount(const QString &typed)
{
    if (isValidPhone(typed))
        return {QString::fromLatin1(kAccountTypePhone), prependPhoneCode(typed)};
    if (isValidEmail(typed))
        return {QString::fromLatin1(kAccountTypeEmail), typed};
    return {QString::fromLatin1(kAccountTypeUsername), typed};
}

bool hasValidCredentialLength(const QString &text)
{
    return text.size() >= kMinCredentialLength && text.size() <= kMaxCredentialLength;
}

QStringList emailDomainSuggestions()
{
    const QString configured = RemoteConfig::shared().value(QStringLiteral("email_whitelist"));
    if (configured.isNull())
        return defaultEmailDomainSuggestions();
    QString value = configured.toLower();
    value.remove(QLatin1String("@(")).remove(u')');
    QStringList out;
    for (const QString &piece : value.split(u'|')) {
        const QString domain = u'@' + piece;
        if (!out.contains(domain))
            out.append(domain);
    }
    return out;
}

} // namespace corvalen::app

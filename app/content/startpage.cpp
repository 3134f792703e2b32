#include "app/content/startpage.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>

#include "app/foundation/remoteconfig.h"

Q_LOGGING_CATEGORY(lcStartPage, "corvalen.content.startpage")

namespace corvalen::app {

namespace {

// Patterns change rarely; a handful of distinct texts at most.
constexpr qsizetype kStartPagePatternCacheLimit = 16;

// The configured patterns are written for a JavaScript-style engine, where "$" outside a
// class is the end of the text only (PCRE would also accept a final newline there).
QString startPagePatternDialect(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() + 4);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern.at(++i);
            continue;
        }
        if (inClass) {
            if (c == u']')
                inClass = false;
        } else if (c == u'[') {
            inClass = true;
        } else if (c == u'$') {
            out += QLatin1String("\\z");
            continue;
        }
        out += c;
    }
    return out;
}

QRegularExpression startPagePattern(const QString &pattern)
{
    static QHash<QString, QRegularExpression> cache;
    if (const auto it = cache.constFind(pattern); it != cache.cend())
        return *it;
    QRegularExpression re(startPagePatternDialect(pattern));
    re.optimize();
    if (cache.size() >= kStartPagePatternCacheLimit)
        cache.clear();
    cache.insert(pattern, re);
    return re;
}

} // namespace

bool looksLikeUrl(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QString builtIn = QString::fromLatin1(kDefaultUrlPattern);
    const QString configured = RemoteConfig::shared().value(QStringLiteral("url_regex"), builtIn);
    if (configured.isEmpty())
        return false;
    QRegularExpression re = startPagePattern(configured);
    if (!re.isValid()) {
        qCWarning(lcStartPage, "configured url_regex does not compile (%s); the built-in pattern is used",
                  qPrintable(re.errorString()));
        re = startPagePattern(builtIn);
    }
    return re.match(text).hasMatch();
}

} // namespace corvalen::app

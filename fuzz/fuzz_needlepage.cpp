// Feeds arbitrary text as a pointer page. The page's text content never grows, a cleaned
// chunk holds only the Base64 alphabet, and the hosts come out each once, trimmed,
// non-empty and without the separator. The stand-in decryptor turns every "/" of a cleaned
// chunk into a separator, so that the host splitting is reached.
#include <cstdint>
#include <cstdlib>

#include <QSet>

#include "app/service/discovery/needletext.h"

using namespace corvalen::app;

namespace {
bool isBase64Char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'+' || u == u'/' || u == u'=';
}

QString splitAtSlashes(const QString &cleaned)
{
    QString plain = cleaned;
    plain.replace(QLatin1Char('/'), QLatin1Char('|'));
    return plain;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString page = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (htmlTextContent(page).size() > page.size())
        std::abort();
    for (const QString &chunk : needleChunks(page)) {
        for (const QChar c : cleanNeedleChunk(chunk))
            if (!isBase64Char(c))
                std::abort();
    }

    const QStringList hosts = hostsFromNeedlePage(page, splitAtSlashes);
    QSet<QString> seen;
    for (const QString &host : hosts) {
        if (host.isEmpty() || host != host.trimmed() || host.contains(QLatin1Char('|')) ||
            seen.contains(host))
            std::abort();
        seen.insert(host);
    }
    return 0;
}

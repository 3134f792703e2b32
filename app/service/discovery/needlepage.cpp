#include "app/service/discovery/needlepage.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"

namespace corvalen::app {

QStringList needleChunks(const QString &pageText)
{
    static const QRegularExpression chunk(QRegularExpression::escape(kNeedleOpenMarker) +
                                              QStringLiteral("(.*?)") +
                                              QRegularExpression::escape(kNeedleCloseMarker),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList chunks;
    auto it = chunk.globalMatch(pageText);
    while (it.hasNext())
        chunks.append(it.next().captured(1));
    return chunks;
}

QString cleanNeedleChunk(const QString &chunk)
{
    // Pages put the chunk inside their own markup: text content first, like a browser.
    QString text = QTextDocumentFragment::fromHtml(chunk).toPlainText();

    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9A-Fa-f]{4})"));
    QString unescaped;
    unescaped.reserve(text.size());
    qsizetype from = 0;
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        unescaped += QStringView(text).mid(from, m.capturedStart() - from);
        unescaped += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        from = m.capturedEnd();
    }
    unescaped += QStringView(text).mid(from);

    QString kept;
    kept.reserve(unescaped.size());
    for (const QChar c : std::as_const(unescaped)) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
            u == u'/' || u == u'=')
            kept += c;
    }
    return kept;
}

QStringList hostsFromNeedlePage(const QString &pageText, const NeedleDecryptor &decrypt)
{
    QStringList hosts;
    for (const QString &chunk : needleChunks(pageText)) {
        const QString plain = decrypt(cleanNeedleChunk(chunk));
        // A chunk that does not decrypt gives the empty text: it must not become a host.
        for (const QString &part : plain.split(QLatin1Char('|'))) {
            const QString host = part.trimmed();
            if (!host.isEmpty() && !hosts.contains(host))
                hosts.append(host);
        }
    }
    return hosts;
}

QCoro::Task<QStringList> readNeedlePage(ApiClient &api, QString pageUrl, std::chrono::milliseconds timeout)
{
    QPointer guard(&api);
    ApiRequestOptions options;
    options.absoluteUrl = true;
    options.withCommonParams = false;
    options.sign = false;
    options.timeout = timeout;
    const nlohmann::ordered_json result = co_await api.apiGet(pageUrl, std::move(options));
    if (!guard || !result.is_object() || result.contains("error"))
        co_return QStringList{};
    const auto data = result.find("data");
    if (data == result.end())
        co_return QStringList{};
    const QString text = data->is_string() ? QString::fromStdString(data->get<std::string>())
                                           : QString::fromStdString(data->dump());
    co_return hostsFromNeedlePage(text, [](const QString &value) { return decryptValue(value); });
}

QCoro::Task<QStringList> fetchNeedleHosts(ApiClient &api, QString pageUrl,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    const auto limit = (!timeout || api.hostReady()) ? kNeedlePageTimeout : *timeout;
    try {
        co_return co_await readNeedlePage(api, std::move(pageUrl), limit);
    } catch (const std::exception &) {
        co_return QStringList{};
    }
}

} // namespace corvalen::app

/*
 * Turns the clipboard text into launch parameters and applies the channel and source of the
 * installation. readLaunchParameters decodes the text, parses it and merges the pairs into a
 * process-wide map; applyLaunchSource then takes "source" from that map, so it has to run after
 * the read. setChannelAndSource is independent of the map and also writes its values to the
 * settings store.
 */
#include "app/foundation/launchparameters.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>

#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/startupprogress.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

constexpr int kMaxSourceLength = 64;

bool g_launchTextDecoded = true;

QHash<QString, QString> &launchParameterMap()
{
    static QHash<QString, QString> map;
    return map;
}

int launchHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    // A negative result marks a character that is no hex digit, which the decoder tests for both
    // halves of an escape.
    return -1;
}

std::shared_ptr<KeyValueStore> launchStore()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

} // namespace

const QHash<QString, QString> &launchParameters()
{
    return launchParameterMap();
}

bool launchTextDecoded()
{
    return g_launchTextDecoded;
}

std::optional<QString> percentDecodeUtf8(const QString &text)
{
    // Bytes are collected first and decoded together, because one character may span several
    // escapes: %C3%A9 is a single letter.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            // Surrogate pairs stay together so that they encode as one character.
            qsizetype n = 1;
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                n = 2;
            bytes += QStringView(text).mid(i, n).toUtf8();
            i += n - 1;
            continue;
        }
        // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 rejects it, while "%41" passes
        // and gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = launchHexDigit(text.at(i + 1));
        const int low = launchHexDigit(text.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    // Encoding the result again and comparing it refuses text that the decoder changed without
    // reporting an error.
    if (decoder.hasError() || decoded.toUtf8() != bytes)
        return std::nullopt;
    return decoded;
}

QHash<QString, QString> parseLaunchParameterText(QString text)
{
    QHash<QString, QString> out;
    if (!text.isEmpty()) {
        // Each round cuts through one "?", so the loop ends. In "page?source=ad&id=7" the "?" at 4
        // comes before the "=" at 11, leaving "source=ad&id=7"; in "k=a?b" the "?" belongs to the
        // value and stays.
        for (;;) {
            const qsizetype question = text.indexOf(QLatin1Char('?'));
            const qsizetype equals = text.indexOf(QLatin1Char('='));
            if (question < 0 || (equals >= 0 && question > equals))
                break;
            text = text.mid(question + 1);
        }
    }
    const QStringList pieces = text.split(QLatin1Char('&'));
    for (QString piece : pieces) {
        piece.removeIf([](QChar c) { return c.isSpace(); });
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        // Covers a piece without "=" (-1) and one with an empty key (0). "k=" is kept with an
        // empty value, and "k=a=b" gives the value "a=b".
        if (equals <= 0)
            continue;
        out.insert(piece.left(equals), piece.mid(equals + 1));
    }
    return out;
}

QCoro::Task<void> readLaunchParameters()
{
    try {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        QString text = clipboard ? clipboard->text() : QString();
        const std::optional<QString> decoded = percentDecodeUtf8(text);
        g_launchTextDecoded = decoded.has_value();
        if (decoded) {
            text = *decoded;
        } else {
            prodLog(
                QStringLiteral("the clipboard text is not percent-encoded UTF-8; read as it is"));
            setStartupProgress(11);
        }
        prodLog(QStringLiteral("Tlfcs"));
        // Parsing cuts the text first; the two log lines keep their places around it.
        prodLog(QStringLiteral("Tlfcc"));
        setStartupProgress(12);
        const QHash<QString, QString> pairs = parseLaunchParameterText(text);
        // Merges into the map: a key read again is overwritten, and keys from an earlier read
        // stay.
        for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
            launchParameterMap().insert(it.key(), it.value());
        setStartupProgress(13);
    } catch (const std::exception &e) {
        prodLog(QStringLiteral("reading the launch parameters failed: ") +
                QString::fromUtf8(e.what()));
        setStartupProgress(14);
    }
    // Nothing above suspends, so the work is complete when the call returns; this statement makes
    // the function a coroutine.
    co_return;
}

bool isPlainSourceName(const QString &source)
{
    if (source.isEmpty() || source.size() > kMaxSourceLength)
        return false;
    // Only ASCII letters and digits pass, so accented letters, dots and slashes are refused.
    for (const QChar c : source) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!plain)
            return false;
    }
    return true;
}

void applyLaunchSource()
{
    const auto it = launchParameterMap().constFind(QStringLiteral("source"));
    if (it == launchParameterMap().cend())
        return;
    if (!isPlainSourceName(*it)) {
        // Logs the length and not the rejected text itself.
        prodLog(QStringLiteral("launch source ignored: not a plain name (%1 characters)")
                    .arg(it->size()));
        return;
    }
    setAppSource(*it);
}

// The strings are taken by value because they are used after a suspension. The source is applied
// only after the channel's save has finished, and a failed save does not stop it. Without a
// registered store, both values are set but not stored here.
QCoro::Task<void> setChannelAndSource(QString channel, QString source)
{
    auto store = launchStore();
    if (!channel.isEmpty()) {
        setAppChannel(channel);
        if (store)
            co_await store->setString(QStringLiteral("resetChannel"), channel);
    }
    if (!source.isEmpty()) {
        setAppSource(source);
        if (store)
            co_await store->setString(QStringLiteral("resetSource"), source);
    }
}

void resetLaunchParametersForTesting()
{
    launchParameterMap().clear();
    g_launchTextDecoded = true;
}

} // namespace corvalen::app

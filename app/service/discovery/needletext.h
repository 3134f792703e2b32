#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QStringView>

namespace corvalen::app {

// The reading of a pointer page's text, apart from fetching it: pure functions, each one
// linear pass over its input, callable from any thread.

// A pointer page is an ordinary web page with an enciphered host list written between two
// markers: the unpadded Base64 forms of "crvneedle" and "/crvneedle".
inline const QString kNeedleOpenMarker = QStringLiteral("Y3J2bmVlZGxl");
inline const QString kNeedleCloseMarker = QStringLiteral("L2Nydm5lZWRsZQ");

// The longest page text that is read; a longer page yields no hosts. Pages that carry a
// host list are small notes and posts.
inline constexpr qsizetype kMaxNeedlePageChars = 1024 * 1024;

// Turns one stored-form value into its plain text; the empty text on failure.
using NeedleDecryptor = std::function<QString(const QString &)>;

// The raw chunks between an opening and the next closing marker, in page order.
QStringList needleChunks(const QString &pageText);

// The text content of an HTML fragment as a browser's parser gives it: tags, comments and
// declarations dropped, character references decoded. Markup that never closes drops the
// rest of the text, as it does in a browser. A named reference outside the few that stand
// for ASCII punctuation is dropped whole: none of the others stands for an ASCII letter or
// digit.
QString htmlTextContent(QStringView html);

// One chunk made ready for decryption: the HTML text content, "\uXXXX" escapes decoded,
// and everything but the Base64 alphabet removed.
QString cleanNeedleChunk(const QString &chunk);

// The hosts of every chunk of a page, each once, in the order first found. Empty and
// undecryptable chunks add nothing; a page longer than kMaxNeedlePageChars gives none.
QStringList hostsFromNeedlePage(const QString &pageText, const NeedleDecryptor &decrypt);

} // namespace corvalen::app

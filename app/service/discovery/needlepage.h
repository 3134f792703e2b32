#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace corvalen::app {

class ApiClient;

// A pointer page is an ordinary web page with an enciphered host list written between two
// markers: the unpadded Base64 forms of "crvneedle" and "/crvneedle".
inline const QString kNeedleOpenMarker = QStringLiteral("Y3J2bmVlZGxl");
inline const QString kNeedleCloseMarker = QStringLiteral("L2Nydm5lZWRsZQ");

// The longest a page may take when no limit is asked for, or once a host is ready.
inline constexpr std::chrono::milliseconds kNeedlePageTimeout{60'000};

// Turns one stored-form value into its plain text; the empty text on failure.
using NeedleDecryptor = std::function<QString(const QString &)>;

// The raw chunks between an opening and the next closing marker, in page order.
QStringList needleChunks(const QString &pageText);

// One chunk made ready for decryption: the HTML text content (tags dropped, character
// references decoded), "\uXXXX" escapes decoded, and everything but the Base64 alphabet
// removed.
QString cleanNeedleChunk(const QString &chunk);

// The hosts of every chunk of a page, each once, in the order first found. Empty and
// undecryptable chunks add nothing.
QStringList hostsFromNeedlePage(const QString &pageText, const NeedleDecryptor &decrypt);

// Fetches a page (GET, absolute, no common parameters, unsigned, 3 retries on 503) and
// returns its hosts; empty when it cannot be fetched or holds none. Never raises for a
// network or format failure.
QCoro::Task<QStringList> readNeedlePage(ApiClient &api, QString pageUrl, std::chrono::milliseconds timeout);

// readNeedlePage with the page limit: `timeout` (kNeedlePageTimeout when none), and
// kNeedlePageTimeout whenever a host is already ready. Any failure gives an empty list.
QCoro::Task<QStringList> fetchNeedleHosts(ApiClient &api, QString pageUrl,
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

} // namespace corvalen::app

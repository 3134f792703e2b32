// The verification-code and username-suggestion routes.
#include "tools/demo-service/codes.h"

#include <array>

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QtEndian>

#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

namespace corvalen::demo {

namespace {

// Issues verification codes for sign-up and password reset, suggests free usernames and draws a
// username's code as a PNG built by hand. A code request is logged, checked for its signature,
// matched against refusals queued in DemoCodes, validated, compared with the accounts and held to
// the rate limit; only then is a code issued. DemoCodes, a child of the service, holds the issued
// codes, queued refusals and request log that the routes share. The picture path turns digits into
// grey scale rows, compresses them and wraps them in checksummed chunks.
constexpr auto kCodesSuggestionPath = "/api/v3/username/suggestion";

// 5 by 7 digits, one row a byte, the leftmost pixel in bit 4.
constexpr std::array<std::array<quint8, 7>, 10> kCodesDigitRows{{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};
constexpr int kCodesPixel = 4; // one font pixel, in picture pixels
constexpr int kCodesMargin = 8;

// The CRC-32 that PNG puts at the end of each chunk, computed a byte at a time. The register
// starts with all bits set and is inverted at the end; both steps are part of the checksum, and a
// reader would reject the chunk without them.
quint32 codesCrc32(const QByteArray &bytes)
{
    // Built on the first call and reused after it: entry n is the result of shifting the byte n
    // through the polynomial eight times.
    static const auto table = []() {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG stores its integers with the highest byte first, whatever the host's order: 184 becomes 00
// 00 00 B8.
QByteArray codesBigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray codesPngChunk(const char *type, const QByteArray &data)
{
    // The checksum covers the type and the data, while the length in front counts the data alone;
    // an empty IEND chunk thus has length 0 but still a checksum over its four type letters.
    const QByteArray typed = QByteArray(type, 4) + data;
    return codesBigEndian(quint32(data.size())) + typed + codesBigEndian(codesCrc32(typed));
}

QJsonObject codesRequestEntry(const QHttpServerRequest &request)
{
    QJsonObject entry = QJsonDocument::fromJson(request.body()).object();
    const QUrlQuery query(request.url());
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        entry.insert(key, value);
    entry.insert(QStringLiteral("path"), request.url().path());
    return entry;
}

// An empty reason leaves the "reason" field out rather than sending an empty string.
QHttpServerResponse codesRefusal(const QString &reason)
{
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("fail")}};
    if (!reason.isEmpty())
        data.insert(QStringLiteral("reason"), reason);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

// Empty text is no number. A phone name has to be bare digits: a leading "+" or a space makes this
// false.
bool codesAllDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

// Three states, because an inactive account still blocks a sign-up as an existing name, yet gets
// its own refusal on a password reset.
enum class CodesAccount { None, Active, Inactive };

// What the demo's accounts say of `name`.
CodesAccount codesAccountOf(DemoService &service, const QString &name, const QString &type)
{
    const DemoAccount *account = DemoCredentials::of(service).findAccount(name, type);
    if (!account)
        return CodesAccount::None;
    return account->spec.active ? CodesAccount::Active : CodesAccount::Inactive;
}

QHttpServerResponse codesSend(DemoService &service, DemoCodes &codes,
                              const QHttpServerRequest &request, bool passwordReset)
{
    codes.addRequest(codesRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    const QString name = requestParameter(request, "name");
    const QString type = requestParameter(request, "type");
    // A refusal queued for this name goes before the one for any name, and using it leaves the
    // general one waiting for a later request. Both come before validation, so a queued refusal
    // also answers a malformed request.
    std::optional<QString> refusal = codes.takeRefusal(name);
    if (!refusal)
        refusal = codes.takeRefusal(QString());
    if (refusal)
        return codesRefusal(*refusal);
    // Checked before the type is used for the account lookup and put into the reasons below.
    if (type != QLatin1String("email") && type != QLatin1String("phone") &&
        type != QLatin1String("username"))
        return codesRefusal(QStringLiteral("invalid type"));
    // "ann" sent as an email gives "invalid email" and "12a4" as a phone "invalid phone"; a
    // username only has to be non-empty.
    if (name.isEmpty() || (type == QLatin1String("email") && !name.contains(QLatin1Char('@'))) ||
        (type == QLatin1String("phone") && !codesAllDigits(name)))
        return codesRefusal(QStringLiteral("invalid ") + type);
    const CodesAccount account = codesAccountOf(service, name, type);
    if (!passwordReset && account != CodesAccount::None)
        return codesRefusal(QStringLiteral("already exsited"));
    if (passwordReset && account == CodesAccount::None)
        return codesRefusal(QStringLiteral("not found ") + type);
    if (passwordReset && account == CodesAccount::Inactive)
        return codesRefusal(QStringLiteral("not active user"));
    // Counted before the new code is issued: with five codes in the window the sixth request is
    // refused. A refused request adds no code, so it does not prolong the wait.
    if (codes.recentCount(name, QDateTime::currentDateTimeUtc()) >= kDemoCodeLimit)
        return codesRefusal(QStringLiteral("over limit"));

    const QString code = codes.issue(name);
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("contact"), name},
                     {QStringLiteral("contact_type"), type}};
    // Only a username's reply carries the code, as a picture; for email and phone the reply just
    // repeats the contact.
    if (type == QLatin1String("username"))
        data.insert(QStringLiteral("base64_verification_image"),
                    QString::fromLatin1(demoCodePicture(code).toBase64()));
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

QHttpServerResponse codesSuggest(DemoService &service, DemoCodes &codes,
                                 const QHttpServerRequest &request)
{
    codes.addRequest(codesRequestEntry(request));
    if (auto rejected = rejectUnsigned(request))
        return std::move(*rejected);
    // The route's own path serves as the key here, as a suggestion request has no name to queue a
    // refusal under.
    if (const auto refusal = codes.takeRefusal(QLatin1String(kCodesSuggestionPath)))
        return codesRefusal(*refusal);
    QJsonArray names;
    // An inactive account also takes its name off the list.
    for (const QString &name : codes.suggestions())
        if (codesAccountOf(service, name, QStringLiteral("username")) == CodesAccount::None)
            names.append(name);
    QJsonObject data{{QStringLiteral("status"), QStringLiteral("ok")}};
    if (!names.isEmpty())
        data.insert(QStringLiteral("username_suggestions"), names);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
}

} // namespace

DemoCodes &DemoCodes::of(DemoService &service)
{
    auto *codes = service.findChild<DemoCodes *>(QString(), Qt::FindDirectChildrenOnly);
    if (!codes)
        codes = new DemoCodes(&service);
    return *codes;
}

QString DemoCodes::issue(const QString &name)
{
    // Padded with zeros to six digits, so a draw of 42 becomes "000042". A replacement generator's
    // text is used as it comes.
    const QString code =
        m_generator ? m_generator()
                    : QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10,
                                               QLatin1Char('0'));
    m_issued[name].append({code, QDateTime::currentDateTimeUtc(), false});
    // Moves a name that already has codes to the end, so m_order lists each name once, the latest
    // issued last.
    m_order.removeAll(name);
    m_order.append(name);
    return code;
}

QString DemoCodes::lastCode(const QString &name) const
{
    const auto it = m_issued.constFind(name);
    // The newest code is returned even if it has already been taken.
    return it == m_issued.cend() || it->isEmpty() ? QString() : it->last().code;
}

bool DemoCodes::take(const QString &name, const QString &code)
{
    auto it = m_issued.find(name);
    if (it == m_issued.end() || code.isEmpty())
        return false;
    // Marks one entry per call, the oldest match first; if the same code was issued twice for a
    // name, it can be taken twice.
    for (Issued &issued : *it) {
        if (!issued.taken && issued.code == code) {
            issued.taken = true;
            return true;
        }
    }
    return false;
}

QJsonObject DemoCodes::lastCodes() const
{
    QJsonObject out;
    for (const QString &name : m_order)
        out.insert(name, lastCode(name));
    return out;
}

// No value means nothing was queued; an empty string is a refusal without a reason. Callers must
// test the optional, not the text.
std::optional<QString> DemoCodes::takeRefusal(const QString &name)
{
    const auto it = m_refusals.find(name);
    if (it == m_refusals.end())
        return std::nullopt;
    const QString reason = *it;
    m_refusals.erase(it);
    return reason;
}

int DemoCodes::recentCount(const QString &name, const QDateTime &now) const
{
    int count = 0;
    // The window is 600 seconds, and the comparison below is strict: a code exactly that old no
    // longer counts. Taken codes count like the others.
    const QDateTime since =
        now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kDemoCodeWindow).count());
    for (const Issued &issued : m_issued.value(name))
        if (issued.at > since)
            ++count;
    return count;
}

QByteArray demoCodePicture(const QString &digits)
{
    const int glyphWidth = 5 * kCodesPixel;
    const int glyphHeight = 7 * kCodesPixel;
    // Each digit gets its 20 pixels plus 8 of spacing: six digits make 16 + 6 * 28 = 184 wide, and
    // the height is 16 + 28 = 44.
    const int width = kCodesMargin * 2 + int(digits.size()) * (glyphWidth + kCodesPixel * 2);
    const int height = kCodesMargin * 2 + glyphHeight;
    // Grey scale rows, each after its filter byte (0: none).
    QByteArray raw(qsizetype(height) * (width + 1), char(0xFF));
    // The buffer starts out white, filter bytes included, so the first byte of each row has to be
    // set to 0 or a decoder would read an invalid filter type.
    for (int y = 0; y < height; ++y)
        raw[qsizetype(y) * (width + 1)] = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int digit = digits[i].digitValue();
        if (digit < 0 || digit > 9)
            continue;
        // Half the spacing goes before the digit: the first starts at x = 12, the second at 40. A
        // skipped character keeps its blank cell.
        const int left = kCodesMargin + int(i) * (glyphWidth + kCodesPixel * 2) + kCodesPixel;
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                // Column 0 tests bit 4, the leftmost pixel, and column 4 tests bit 0.
                if (!(kCodesDigitRows[digit][row] & (0x10 >> col)))
                    continue;
                for (int dy = 0; dy < kCodesPixel; ++dy)
                    for (int dx = 0; dx < kCodesPixel; ++dx) {
                        const int x = left + col * kCodesPixel + dx;
                        const int y = kCodesMargin + row * kCodesPixel + dy;
                        // The extra 1 steps over the row's filter byte.
                        raw[qsizetype(y) * (width + 1) + 1 + x] = 0;
                    }
            }
        }
    }
    QByteArray header = codesBigEndian(quint32(width)) + codesBigEndian(quint32(height));
    header.append(char(8)); // bit depth
    header.append(char(0)); // grey scale
    header.append(3, '\0'); // deflate, adaptive filters, no interlace
    // qCompress puts the length in front of a zlib stream: the stream is what PNG keeps.
    const QByteArray stream = qCompress(raw).mid(4);
    // IHDR has to come first and IEND last; the whole compressed picture fits in one IDAT between
    // them.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + codesPngChunk("IHDR", header) +
           codesPngChunk("IDAT", stream) + codesPngChunk("IEND", {});
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(codes)
{
    using namespace corvalen::demo;
    DemoCodes *codes = &DemoCodes::of(service);
    DemoService *demo = &service;
    // Current and legacy paths share these two handlers, which differ only in the password reset
    // flag.
    const auto signUp = [demo, codes](const QHttpServerRequest &request) {
        return codesSend(*demo, *codes, request, false);
    };
    const auto reset = [demo, codes](const QHttpServerRequest &request) {
        return codesSend(*demo, *codes, request, true);
    };
    service.http().route(QStringLiteral("/api/v3/send_verification/signup"), signUp);
    service.http().route(QStringLiteral("/api/v3/send_verification/password_reset"), reset);
    service.http().route(QStringLiteral("/light/email/verifywithapp/v2"), signUp);
    service.http().route(QStringLiteral("/light/email/verifywithappchange/v2"), reset);
    service.http().route(QString::fromLatin1(kCodesSuggestionPath),
                         [demo, codes](const QHttpServerRequest &request) {
                             return codesSuggest(*demo, *codes, request);
                         });
    service.http().route(
        QStringLiteral("/demo/control/codes"), [codes](const QHttpServerRequest &request) {
            // The reply lists codes in plain text, so other hosts get 403. isLoopback accepts IPv6
            // ::1 as well as 127.0.0.1.
            if (!request.remoteAddress().isLoopback())
                return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
            return QHttpServerResponse(codes->lastCodes());
        });
}

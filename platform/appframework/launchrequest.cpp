/*
 * Recognises app links and turns a launch request into its one-line wire form and back.
 * Command-line arguments and received lines both pass isAppLink, which bars control characters, so
 * an accepted link cannot contain the line feed that ends a request.
 */
#include "platform/appframework/launchrequest.h"

#include <QUrl>

namespace corvalen::platform {

namespace {
constexpr char kReopenWord[] = "reopen";
constexpr char kLinkWord[] = "link ";
} // namespace

bool isAppLink(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxAppLinkLength)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    // StrictMode refuses malformed text that QUrl's default mode would repair.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() &&
           url.scheme().compare(QLatin1String(kAppLinkScheme), Qt::CaseInsensitive) == 0;
}

LaunchRequest LaunchRequest::fromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (isAppLink(argument))
            return openLink(argument);
    }
    return reopen();
}

QByteArray LaunchRequest::encode() const
{
    if (kind == Kind::Reopen)
        return QByteArray(kReopenWord) + '\n';
    return QByteArray(kLinkWord) + link.toUtf8() + '\n';
}

std::optional<LaunchRequest> LaunchRequest::decode(const QByteArray &line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text == kReopenWord)
        return reopen();
    if (!text.startsWith(kLinkWord))
        return std::nullopt;
    // sizeof counts the terminating zero: 6 - 1 = 5 bytes to skip for "link ".
    const QString link = QString::fromUtf8(text.mid(qsizetype(sizeof(kLinkWord) - 1)));
    // A round trip through UTF-8 that changes the bytes means the bytes were not UTF-8.
    if (link.toUtf8() != text.mid(qsizetype(sizeof(kLinkWord) - 1)) || !isAppLink(link))
        return std::nullopt;
    return openLink(link);
}

} // namespace corvalen::platform

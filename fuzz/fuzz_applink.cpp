// Feeds arbitrary bytes as the line a second launch sends, and as its arguments: what is
// accepted encodes to a line that decodes to the same request, a link it opens is an app
// link, and nothing longer than the link limit gets through.
#include <cstdint>
#include <cstdlib>

#include <QStringList>

#include "platform/appframework/launchrequest.h"

using namespace corvalen::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto request = LaunchRequest::decode(bytes)) {
        if (request->kind == LaunchRequest::Kind::OpenLink &&
            (!isAppLink(request->link) || request->link.size() > kMaxAppLinkLength))
            std::abort();
        const auto again = LaunchRequest::decode(request->encode());
        if (!again || !(*again == *request))
            std::abort();
    }

    QStringList arguments;
    for (const QByteArray &part : bytes.split('\0'))
        arguments.append(QString::fromUtf8(part));
    const LaunchRequest launch = LaunchRequest::fromArguments(arguments);
    if (launch.kind == LaunchRequest::Kind::OpenLink &&
        (!isAppLink(launch.link) || !arguments.contains(launch.link)))
        std::abort();
    return 0;
}

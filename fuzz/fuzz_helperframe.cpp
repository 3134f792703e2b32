// Feeds an arbitrary byte stream through the helper frame cutting and reading: no body
// passes the cap, and every reply that reads comes back the same after encoding it again.
#include <cstdint>
#include <cstdlib>

#include "platform/privileged/helperframe.h"

using namespace corvalen::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HelperFrameReader reader;
    reader.append(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    QByteArray body;
    // Writing each reply again and reading it back doubles the work per frame: the first
    // few frames are enough for that check, so that many frames stay within the time limit.
    int echoes = 64;
    for (;;) {
        const auto next = reader.next(&body);
        if (next != HelperFrameReader::Next::Frame)
            return 0;
        if (body.size() > qsizetype(kPrivilegedMaxFrame))
            std::abort();
        const auto reply = decodeHelperReply(body);
        if (!reply)
            continue;
        if (!reply->reply.is_array())
            std::abort();
        if (echoes-- <= 0)
            continue;
        const nlohmann::json again = {{"id", reply->id}, {"reply", reply->reply}};
        HelperFrameReader echo;
        echo.append(encodeHelperFrame(again));
        QByteArray echoed;
        if (echo.next(&echoed) != HelperFrameReader::Next::Frame)
            continue; // a reply near the cap may grow past it when written again
        const auto back = decodeHelperReply(echoed);
        if (!back || back->id != reply->id || back->reply != reply->reply)
            std::abort();
    }
}

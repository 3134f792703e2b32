// Feeds an arbitrary byte stream, in chunks whose sizes come from the first byte, through
// the packet-tunnel line cutting and reading: no line passes the cap, a decoded status is
// a known one, and nothing the extension sends can crash or exhaust the host.
#include <cstdint>
#include <cstdlib>

#include "platform/tunnel/tunnelline.h"

using namespace corvalen::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = size_t(data[0] % 64) + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    TunnelLineBuffer buffer;
    for (size_t offset = 0; offset < length; offset += chunk) {
        const size_t n = std::min(chunk, length - offset);
        if (!buffer.append(QByteArrayView(bytes + offset, qsizetype(n))))
            return 0;
        while (auto line = buffer.takeLine()) {
            if (line->size() > kMaxTunnelLine || line->contains('\n'))
                std::abort();
            QString why;
            const auto message = decodeTunnelLine(*line, &why);
            if (!message && why.isEmpty())
                std::abort();
            if (message && message->kind == TunnelMessage::Kind::Status &&
                (message->status < 0 || message->status > 5))
                std::abort();
        }
    }
    return 0;
}

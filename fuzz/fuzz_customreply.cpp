// Feeds arbitrary bytes, as a received custom-protocol reply, to the unscrambling and the
// reply decoder: every input gives either an object or a failure record with its code,
// and scrambling the unscrambled bytes again gives back the input.
#include <cstdint>
#include <cstdlib>

#include "app/service/customframe.h"

using namespace corvalen::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray wire(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray plain = wire;
    unscrambleFrame(plain);
    QByteArray again = plain;
    scrambleReplyFrame(again);
    if (again != wire)
        std::abort();

    const CustomReply reply = decodeCustomReply(plain);
    if (reply.data.has_value() == reply.error.has_value())
        std::abort();
    if (reply.data && !reply.data->is_object())
        std::abort();
    if (reply.error) {
        const std::string code = (*reply.error)["code"].get<std::string>();
        if (code != "6006" && code != "6007")
            std::abort();
    }
    customReplyToMap(reply);
    return 0;
}

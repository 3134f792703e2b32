// Feeds arbitrary bytes to every decoder of the method codec: they must refuse bad input
// with CodecError and never crash, and what they accept must encode again.
#include <cstdint>

#include "toolkit/codec/standardcodec.h"

using namespace corvalen::toolkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QVariant v = StandardCodec::decodeValue(bytes);
        StandardCodec::encodeValue(v);
    } catch (const CodecError &) {
    }
    try {
        const MethodCall call = StandardCodec::decodeMethodCall(bytes);
        StandardCodec::encodeMethodCall(call);
    } catch (const CodecError &) {
    }
    try {
        StandardCodec::encodeResponse(StandardCodec::decodeResponse(bytes));
    } catch (const CodecError &) {
    }
    return 0;
}

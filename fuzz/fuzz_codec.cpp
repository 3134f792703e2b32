// Feeds arbitrary bytes to every decoder of the method codec: they must refuse bad input
// with CodecError and never crash, and what they accept must encode again and decode to
// the same thing (any failure of that aborts, so the fuzzer keeps the input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/codec/standardcodec.h"

using namespace corvalen::toolkit;

namespace {

// Equal as codec values: the same kinds and contents, a double by its bits (a NaN equals
// itself).
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = a.toList();
        const QVariantList r = b.toList();
        if (l.size() != r.size())
            return false;
        for (qsizetype i = 0; i < l.size(); ++i)
            if (!sameValue(l.at(i), r.at(i)))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap l = a.toMap();
        const QVariantMap r = b.toMap();
        if (l.keys() != r.keys())
            return false;
        for (auto it = l.cbegin(); it != l.cend(); ++it)
            if (!sameValue(it.value(), r.value(it.key())))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_codec: %s\n", what);
    std::abort();
}

// Encoding what was accepted must work, and decoding that must give it back.
QVariant roundTrip(const QVariant &value)
{
    try {
        return StandardCodec::decodeValue(StandardCodec::encodeValue(value));
    } catch (const CodecError &e) {
        std::fprintf(stderr, "fuzz_codec: %s\n", e.what());
        fail("an accepted value does not round-trip");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    QVariant value;
    bool accepted = true;
    try {
        value = StandardCodec::decodeValue(bytes);
    } catch (const CodecError &) {
        accepted = false;
    }
    if (accepted && !sameValue(roundTrip(value), value))
        fail("decode(encode(value)) differs from the value");

    MethodCall call;
    accepted = true;
    try {
        call = StandardCodec::decodeMethodCall(bytes);
    } catch (const CodecError &) {
        accepted = false;
    }
    if (accepted) {
        MethodCall back;
        try {
            back = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call));
        } catch (const CodecError &) {
            fail("an accepted method call does not round-trip");
        }
        if (back.method != call.method || !sameValue(back.arguments, call.arguments))
            fail("decode(encode(call)) differs from the call");
    }

    MethodResponse response;
    accepted = true;
    try {
        response = StandardCodec::decodeResponse(bytes);
    } catch (const CodecError &) {
        accepted = false;
    }
    if (accepted) {
        MethodResponse back;
        try {
            back = StandardCodec::decodeResponse(StandardCodec::encodeResponse(response));
        } catch (const CodecError &) {
            fail("an accepted response does not round-trip");
        }
        if (back.kind != response.kind || back.code != response.code ||
            back.message != response.message || !sameValue(back.value, response.value) ||
            !sameValue(back.details, response.details))
            fail("decode(encode(response)) differs from the response");
    }
    return 0;
}

// Feeds arbitrary bytes as one account's file of the secure store. The parse never throws
// and agrees with the bounded JSON parse; a file it accepts is an object whose rewrite (what
// a store write leaves) reads back to the same entries.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/securekeystore/securestorefile.h"
#include "toolkit/json/boundedjson.h"

using namespace corvalen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const platform::SecureStoreFileContents parsed = platform::parseSecureStoreFile(bytes);
    const auto plain = toolkit::parseBoundedJson(std::string_view(bytes.data(), size));
    const bool expected =
        qint64(size) <= platform::kMaxSecureStoreFileBytes && plain && plain.value->is_object();
    if (parsed.ok() != expected || !parsed.entries.is_object())
        std::abort();
    if (!parsed.ok()) {
        if (parsed.error.isEmpty() || !parsed.entries.empty())
            std::abort();
        return 0;
    }
    if (parsed.entries != *plain.value)
        std::abort();
    // Each look-up searches the members in turn: a few dozen, spread over the object.
    const std::size_t stride = std::max<std::size_t>(1, parsed.entries.size() / 64);
    std::size_t index = 0;
    for (auto it = parsed.entries.begin(); it != parsed.entries.end(); ++it, ++index) {
        if (index % stride != 0)
            continue;
        const auto text = parsed.text(QString::fromStdString(it.key()));
        if (text.has_value() != it->is_string())
            std::abort();
    }
    const platform::SecureStoreFileContents again =
        platform::parseSecureStoreFile(platform::serializeSecureStoreFile(parsed.entries));
    if (!again.ok() || again.entries != parsed.entries)
        std::abort();
    return 0;
}

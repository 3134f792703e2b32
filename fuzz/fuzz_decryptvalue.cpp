// Feeds arbitrary text as a stored value (pointer-page chunks and secure-store entries
// alike) to the decryption, under the built-in key and under a key of its own: it gives
// the empty text or a text that encrypts and decrypts back to itself. The input read as a
// plain text also survives an encryption round trip.
#include <cstdint>
#include <cstdlib>

#include "app/foundation/securecipher.h"

using namespace corvalen::app;

namespace {
const QByteArray kOtherKey(32, '\x5a');
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &key : {storageKey(), kOtherKey}) {
        const QString plain = decryptValue(text, key);
        if (!plain.isEmpty() && decryptValue(encryptValue(plain, key), key) != plain)
            std::abort();
        const QString stored = encryptValue(text, key);
        if (stored.isEmpty() || decryptValue(stored, key) != text)
            std::abort();
    }
    return 0;
}
